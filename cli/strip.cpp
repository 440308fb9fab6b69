// Stripping for `pack`: keep manifests, dependencies of kept models, pruning.
#include <fmt/format.h>

#include <map>

#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"
#include "kestrine_dat/walk.hpp"
#include "pack.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

PackSelector manifest_selector(StripperManifest manifest) {
  return [manifest = std::move(manifest)](std::vector<ResourceEntry> entries,
                                          const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
    std::erase_if(entries, [&](const ResourceEntry& e) {
      return !manifest.should_keep_entry(e.ns, e.metadata.file_id, classify(e.ns, e.metadata.file_id));
    });
    return entries;
  };
}


PackSelector dependency_selector() {
  return [](std::vector<ResourceEntry> entries, const ResourceSource& sources) -> Result<std::vector<ResourceEntry>> {
    std::vector<Dependency> starts;
    starts.reserve(entries.size());
    for (const auto& e : entries) starts.emplace_back(e.ns, e.metadata.file_id);
    std::map<Dependency, ResourceMetadata> chosen;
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

namespace {
template <class T>
Result<Bytes> pruned_copy(std::span<const std::uint8_t> bytes) {
  auto rec = T::unpack(bytes);
  if (!rec) return std::unexpected(DatError(rec.error()));
  rec->prune();
  auto packed = rec->pack();
  if (!packed) return std::unexpected(DatError(packed.error()));
  return std::move(*packed);
}
}  // namespace

PackTransform prune_transform() {
  return [](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.pruned) return true;
    Result<Bytes> pruned = std::unexpected(DatError(DatError::Other{"not prunable"}));
    switch (classify(item.ns, item.file_id).value_or(DatFileType::Custom)) {
      case DatFileType::Model:
        pruned = pruned_copy<GfxObj>(item.bytes);
        break;
      case DatFileType::Setup:
        pruned = pruned_copy<SetupModel>(item.bytes);
        break;
      case DatFileType::EnvCell:
        pruned = pruned_copy<EnvCell>(item.bytes);
        break;
      default:
        return true;
    }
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
