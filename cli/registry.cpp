#include "registry.hpp"

#include <algorithm>

namespace kestrine_cli {

namespace {
std::vector<KindInfo>& kinds() {
  static std::vector<KindInfo> v;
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

bool register_kind(KindInfo k) {
  kinds().push_back(std::move(k));
  return true;
}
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
  for (const auto& k : kinds()) {
    if (k.claims && k.claims(ns, id)) return &k;
  }
  return nullptr;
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
