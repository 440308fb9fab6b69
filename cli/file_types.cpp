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

#include <fmt/format.h>

#include "command.hpp"

namespace kestrine_cli {

CLI::Validator type_validator() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        if (kestrine_dat::dat_file_type_from_name(name)) return {};
        std::vector<std::string_view> names;
        for (auto t : kestrine_dat::all_dat_file_types()) names.push_back(kestrine_dat::to_string(t));
        return fmt::format("unknown TYPE '{}'; one of: {}", name, fmt::join(names, ", "));
      },
      "TYPE");
}

}  // namespace kestrine_cli
