// Master property catalogues for the command: from a JSON file or from the sources.
#include <fmt/format.h>

#include <charconv>

#include "command.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {
// The doubled braces are fmt escapes: they print as single ones, so the message ends with the
// example {"101": "Integer"}.
DatError catalogue_error(const std::string& path, const std::string& why) {
  return DatError(DatError::Other{fmt::format(
      "master catalogue {}: {} (expected a JSON object mapping decimal property keys to type names, e.g. "
      "{{\"101\": \"Integer\"}})",
      path, why)});
}
}  // namespace

// Refuses the whole file at the first bad entry, so a caller gets either a catalogue of all the
// keys or an error naming one.
Result<MasterProperty> master_from_json_file(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) return std::unexpected(bytes.error());
  // The false argument turns exceptions off: bad JSON comes back as a discarded value, tested
  // next.
  const auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (j.is_discarded()) return std::unexpected(catalogue_error(path, "not JSON"));
  if (!j.is_object()) return std::unexpected(catalogue_error(path, "not a JSON object"));
  std::map<std::uint32_t, BasePropertyType> types;
  for (const auto& [key, value] : j.items()) {
    std::uint32_t number = 0;
    // from_chars takes no sign or leading space and reports a number above 4294967295 as an error.
    // Checking end refuses a tail: "12a" parses as 12 but stops at the "a".
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) {
      return std::unexpected(catalogue_error(path, fmt::format("key '{}' is not a decimal property key", key)));
    }
    const auto type = value.is_string() ? base_property_type_from_name(value.get<std::string>()) : std::nullopt;
    if (!type) {
      return std::unexpected(catalogue_error(path, fmt::format("key {} has {}, not a type name", key, value.dump())));
    }
    // emplace keeps the first type for a number, which matters when two spellings such as "01" and
    // "1" both give 1.
    types.emplace(number, *type);
  }
  return MasterProperty::from_types(types);
}

Result<MasterProperty> master_from_sources(const ResourceSource& sources) {
  const auto id = well_known_ids::MASTER_PROPERTY;
  // A failed fetch, whatever its cause, becomes advice to use --master; a catalogue that is found
  // but does not unpack keeps its own error below.
  auto bytes = sources.get_file_by_key(ResourceKey{EOR_PORTAL_NAMESPACE, id});
  if (!bytes) {
    return std::unexpected(DatError(DatError::Other{fmt::format(
        "no master property catalogue 0x{:08X} in the sources: name one with --master CATALOGUE.json", id)}));
  }
  auto m = kestrine_common::bin::unpack<MasterProperty>(*bytes);
  if (!m) return std::unexpected(DatError(std::move(m.error())));
  return std::move(*m);
}

}  // namespace kestrine_cli
