#include "registry.hpp"

#include <algorithm>

#include "json.hpp"
#include "kestrine_dat/kinds.hpp"
#include "kinds/catalogue_json.hpp"
#include "kinds/geometry_json.hpp"

namespace kestrine_cli {

namespace {
// The library's table of content kinds, each with its printer.
const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> v = [] {
    std::vector<KindInfo> out;
    kestrine_dat::for_each_content_kind([&](const auto& row) {
      using R = typename std::remove_cvref_t<decltype(row)>::record;
      KindInfo k;
      k.name = std::string(row.name);
      k.to_json = [](std::span<const std::uint8_t> bytes) -> Result<Json> {
        auto rec = kestrine_common::bin::unpack<R>(bytes);
        if (!rec) return std::unexpected(DatError(std::move(rec.error())));
        return to_json(*rec);
      };
      if (const auto* lib = kestrine_dat::find_content_kind(row.name); lib && lib->repack) k.repack = lib->repack;
      if constexpr (requires(kestrine_common::bin::Reader& r, const kestrine_dat::MasterProperty& m) {
                      R::read_le(r, m);
                    }) {
        k.to_json_with_master = [](std::span<const std::uint8_t> bytes,
                                   const kestrine_dat::MasterProperty& master) -> Result<Json> {
          kestrine_common::bin::Reader r(bytes);
          auto rec = R::read_le(r, master);
          if (!rec) return std::unexpected(DatError(std::move(rec.error())));
          return to_json(*rec);
        };
      }
      out.push_back(std::move(k));
    });
    return out;
  }();
  return v;
}
std::vector<Exporter>& exporters() {
  static std::vector<Exporter> v;
  return v;
}
std::vector<SampleContribution>& samples() {
  static std::vector<SampleContribution> v;
  return v;
}
}  // namespace

bool register_exporter(Exporter e) {
  exporters().push_back(std::move(e));
  return true;
}
bool register_sample(SampleContribution s) {
  samples().push_back(std::move(s));
  return true;
}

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
  for (const auto& e : exporters()) {
    if (e.claims && e.claims(ns, id)) return &e;
  }
  return nullptr;
}

std::vector<const SampleContribution*> sample_contributions() {
  std::vector<const SampleContribution*> out;
  for (const auto& s : samples()) out.push_back(&s);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

std::function<bool(std::string_view, std::uint32_t)> portal_prefix(std::uint8_t top_byte) {
  return [top_byte](std::string_view ns, std::uint32_t id) {
    return ns == kestrine_dat::EOR_PORTAL_NAMESPACE && (id >> 24) == top_byte;
  };
}

}  // namespace kestrine_cli
