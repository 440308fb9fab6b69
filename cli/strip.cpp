// Stripping for `pack`: keep manifests, dependencies of kept models, pruning.
#include <fmt/format.h>

#include <map>

#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/kinds.hpp"
#include "kestrine_dat/walk.hpp"
#include "pack.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

// The manifest is moved into the returned closure, so the selector owns it after this function
// returns. Entries arrive by value and are erased in place, which leaves the survivors in their
// incoming order.
PackSelector manifest_selector(StripperManifest manifest) {
  return [manifest = std::move(manifest)](std::vector<ResourceEntry> entries,
                                          const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
    std::erase_if(entries, [&](const ResourceEntry& e) {
      return !manifest.should_keep_entry(e.ns, e.metadata.file_id, classify(e.ns, e.metadata.file_id));
    });
    return entries;
  };
}


// Widens a selection to the given entries plus what collect_dependencies finds from them. The map
// is keyed by namespace and id, so duplicates collapse and the output is sorted by that key, not
// in input order.
PackSelector dependency_selector() {
  return [](std::vector<ResourceEntry> entries, const ResourceSource& sources) -> Result<std::vector<ResourceEntry>> {
    std::vector<Dependency> starts;
    starts.reserve(entries.size());
    for (const auto& e : entries) starts.emplace_back(e.ns, e.metadata.file_id);
    std::map<Dependency, ResourceMetadata> chosen;
    // emplace leaves an existing key alone, so of two entries with the same key the first one's
    // metadata is kept.
    for (auto& e : entries) chosen.emplace(Dependency{e.ns, e.metadata.file_id}, e.metadata);
    for (const auto& dep : collect_dependencies(sources, starts)) {
      if (chosen.contains(dep)) continue;
      // Only what the sources hold goes in; a missing dependency is left to the reader.
      if (auto meta = sources.get_metadata_by_key(ResourceKey{dep.first, dep.second})) chosen.emplace(dep, *meta);
    }
    std::vector<ResourceEntry> out;
    out.reserve(chosen.size());
    for (auto& [dep, meta] : chosen) out.push_back(ResourceEntry{dep.first, meta});
    return out;
  };
}

// No path returns an error or false. The item's bytes are replaced only after pruning succeeds,
// together with the flag that makes a second run skip it.
PackTransform prune_transform() {
  return [](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.pruned) return true;
    const auto* kind = content_kind_for(item.ns, item.file_id);
    if (kind == nullptr || kind->pruned == nullptr) return true;
    auto pruned = kind->pruned(item.bytes);
    if (!pruned) {
      // A record that does not parse is kept whole rather than lost.
      fmt::print(stderr, "warning: {} 0x{:08X} kept unpruned: {}\n", item.ns, item.file_id, pruned.error().to_string());
      return true;
    }
    item.bytes = std::move(*pruned);
    item.pruned = true;
    return true;
  };
}

}  // namespace kestrine_cli
