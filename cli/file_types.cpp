// Content types of ids, for listings and filters.
#include "kestrine_dat/file_type/mod.hpp"
#include "sources.hpp"

namespace kestrine_cli {

std::optional<std::string> type_name_for(std::string_view ns, std::uint32_t id) {
  auto t = kestrine_dat::classify(ns, id);
  if (!t) return std::nullopt;
  return std::string(kestrine_dat::to_string(*t));
}

}  // namespace kestrine_cli
