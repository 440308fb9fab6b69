// What a command selects: ids, id ranges and lists, content types and kinds given in either
// vocabulary and in any case.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/file_type/mod.hpp"
#include "registry.hpp"

namespace kestrine_cli {

// How an id is written, for usage errors and help.
inline constexpr std::string_view ID_FORMS =
    "0x and up to eight hex digits (0x06000001) or a decimal number below 2^32 (100663297)";

// Ids given on the command line: single ids, ranges "A-B" and comma lists of either.
struct IdSelection {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // inclusive
  // Set when an argument is a range written high to low (a usage error, not a path).
  std::optional<std::string> reversed;
  [[nodiscard]] bool empty() const { return ranges.empty(); }
  [[nodiscard]] bool matches(std::uint32_t id) const;
  // The one id selected when the selection is a single plain id.
  [[nodiscard]] std::optional<std::uint32_t> single() const;
};
// Adds one argument ("0x06000001", "0x06000000-0x06FFFFFF", "1,2,0x10-0x20"); false when it
// is not of that form.
bool add_id_spec(IdSelection& sel, std::string_view text);
// Splits trailing id arguments off a list of SOURCE arguments: an argument that names an
// existing path is always a source.
IdSelection split_id_args(std::vector<std::string>& args);

// A --type filter: a content TYPE (Texture) or a record KIND (texture, gfx_obj), any case.
struct TypeFilter {
  std::string name;  // the canonical name matched
  std::optional<kestrine_dat::DatFileType> type;
  const KindInfo* kind = nullptr;
  [[nodiscard]] bool matches(std::string_view ns, std::uint32_t id) const;
};
std::optional<TypeFilter> find_type_filter(std::string_view text);
CLI::Validator type_validator();

// A --as KIND, any case, or a TYPE that one kind parses (Model for gfx_obj).
const KindInfo* find_kind_any(std::string_view text);
CLI::Validator kind_validator();

// The two vocabularies, for help and completion.
std::vector<std::string> type_names();

}  // namespace kestrine_cli
