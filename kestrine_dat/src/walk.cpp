/*
 * Finds which other data files a file refers to and gathers everything reachable from a set of
 * starting files. The content kind of an id supplies a function that pulls raw ids out of the
 * bytes; these are paired with a namespace, and a work list repeats the step until nothing new
 * turns up.
 */
#include "kestrine_dat/walk.hpp"

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_dat/kinds/kinds.hpp"

namespace kestrine_dat {

std::optional<std::vector<std::uint32_t>> read_gfx_obj_surfaces(std::span<const std::uint8_t> b) {
  // The id and flags, then the surface list: read without the rest of the object.
  kestrine_common::bin::Reader r(b, 8);
  if (b.size() < 8) return std::nullopt;
  std::vector<std::uint32_t> out;
  if (!kestrine_common::bin::CompressedCountList<>::read(r, out)) return std::nullopt;
  return out;
}

// Ids found in a cell file are looked up in the portal namespace, as are those in a portal file.
// Any other namespace refers to itself.
std::string reference_namespace(std::string_view ns) {
  if (ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE) return std::string(EOR_PORTAL_NAMESPACE);
  return std::string(ns);
}

bool may_have_references(std::string_view ns, std::uint32_t id) {
  const auto* kind = content_kind_for(ns, id);
  return kind != nullptr && kind->references != nullptr;
}

std::vector<Dependency> direct_references(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  std::vector<Dependency> out;
  const auto* kind = content_kind_for(ns, id);
  if (kind == nullptr || kind->references == nullptr) return out;
  std::vector<std::uint32_t> ids;
  kind->references(bytes, ids);
  const std::string to = reference_namespace(ns);
  for (auto ref : ids) {
    // An id of zero means no reference.
    if (ref != 0) out.emplace_back(to, ref);
  }
  return out;
}

std::set<Dependency> collect_dependencies(const ResourceSource& source, const std::vector<Dependency>& starts,
                                          const StripperManifest* limit) {
  // The starts go in without being tested against `limit`, and duplicates among them collapse
  // here.
  std::set<Dependency> seen(starts.begin(), starts.end());
  std::vector<Dependency> work(seen.begin(), seen.end());
  while (!work.empty()) {
    auto [ns, id] = std::move(work.back());
    work.pop_back();
    if (!may_have_references(ns, id)) continue;
    auto bytes = source.get_file_by_key(ResourceKey{ns, id});
    if (!bytes) continue;  // stays in the set, unexpanded
    for (auto& dep : direct_references(ns, id, *bytes)) {
      // A rejected entry is neither recorded nor expanded, so files reachable only through it stay
      // out too.
      if (limit && !limit->should_keep_entry(dep.first, dep.second, classify(dep.first, dep.second))) continue;
      // Queueing only on first insertion ends cycles: with A and B naming each other, each is
      // expanded once.
      if (seen.insert(dep).second) work.push_back(std::move(dep));
    }
  }
  return seen;
}

std::set<Dependency> collect_model_dependencies(const ResourceSource& source, std::string_view ns, std::uint32_t id,
                                                const StripperManifest* limit) {
  return collect_dependencies(source, {Dependency{std::string(ns), id}}, limit);
}

}  // namespace kestrine_dat
