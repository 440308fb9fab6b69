/*
 * Wraps the library's table of content kinds in functions that speak JSON, and answers lookups by
 * name or by namespace and id. The table is built on first use and not changed afterwards, so
 * pointers from find_kind() stay valid. Exporters live in a separate list filled by registration.
 */
#include "registry.hpp"

#include <algorithm>

#include "json.hpp"
#include "kestrine_dat/kinds/kinds.hpp"

namespace kestrine_cli {

namespace {
// The library's table of content kinds, each with its printer.
const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> v = [] {
    std::vector<KindInfo> out;
    for (const auto& lib : kestrine_dat::content_kinds()) {
      KindInfo k;
      k.name = std::string(lib.name);
      k.lib = &lib;
      k.to_json = [to_value = lib.to_value](std::span<const std::uint8_t> bytes) -> Result<Json> {
        auto v = to_value(bytes);
        if (!v) return std::unexpected(std::move(v.error()));
        return json_of(*v);
      };
      // Kinds without repack leave both functions empty, and calling an empty std::function
      // throws, so callers test first.
      if (lib.repack) {
        k.repack = lib.repack;
        k.from_json = [from_value = lib.from_value, pruned = lib.pruned](const Json& j, bool prune) -> Result<Bytes> {
          auto bytes = from_value(value_of(j));
          // A failed build is returned as it is, and a kind with no pruned function yields its
          // unpruned bytes even when pruning was asked for.
          if (!bytes || !prune || pruned == nullptr) return bytes;
          return pruned(*bytes);
        };
      }
      if (lib.to_value_with_master) {
        k.to_json_with_master = [to_value = lib.to_value_with_master](
                                    std::span<const std::uint8_t> bytes,
                                    const kestrine_dat::MasterProperty& master) -> Result<Json> {
          auto v = to_value(bytes, master);
          if (!v) return std::unexpected(std::move(v.error()));
          return json_of(*v);
        };
      }
      out.push_back(std::move(k));
    }
    return out;
  }();
  return v;
}
}  // namespace

bool register_exporter(Exporter e) { return register_value(std::move(e)); }

const KindInfo* find_kind(std::string_view name) {
  for (const auto& k : kinds()) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

const KindInfo* kind_for_id(std::string_view ns, std::uint32_t id) {
  const auto* lib = kestrine_dat::content_kind_for(ns, id);
  return lib ? find_kind(lib->name) : nullptr;
}

std::vector<std::string> kind_names() {
  std::vector<std::string> out;
  for (const auto& k : kinds()) out.push_back(k.name);
  std::sort(out.begin(), out.end());
  return out;
}

const Exporter* exporter_for_id(std::string_view ns, std::uint32_t id) {
  // The first registered claimant wins. The pointer goes into a vector that may reallocate, so it
  // holds only until the next registration.
  for (const auto& e : registered<Exporter>()) {
    if (e.claims && e.claims(ns, id)) return &e;
  }
  return nullptr;
}

std::function<bool(std::string_view, std::uint32_t)> of_kinds(std::vector<std::string_view> kinds) {
  // The closure owns the vector but not the characters its views point to, so the names must
  // outlive it, as string literals do.
  return [kinds = std::move(kinds)](std::string_view ns, std::uint32_t id) {
    const auto* kind = kestrine_dat::content_kind_for(ns, id);
    return kind != nullptr && std::find(kinds.begin(), kinds.end(), kind->name) != kinds.end();
  };
}

}  // namespace kestrine_cli
