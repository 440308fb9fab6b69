/*
 * Turns command-line words into selections: id arguments become inclusive ranges, and type or kind
 * words become a filter or a record kind. Words are folded before they are compared. The two
 * validators call find_type_filter and find_kind_any, so a word they accept also resolves through
 * those functions. Bad input comes back as false, nullopt, null or an error text, and a caller has
 * to look at it.
 */
#include "selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "kestrine_dat/kinds/kinds.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

// An empty selection matches no id, so a caller that takes "no ids given" as "everything" has to
// ask empty() first. Ranges may overlap or repeat.
bool IdSelection::matches(std::uint32_t id) const {
  return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first <= id && id <= r.second; });
}

// A range of one id counts as well: "7-7" is stored as {7, 7}, just like "7". The list "7,7" does
// not, as it makes two ranges.
std::optional<std::uint32_t> IdSelection::single() const {
  if (ranges.size() == 1 && ranges[0].first == ranges[0].second) return ranges[0].first;
  return std::nullopt;
}

bool add_id_spec(IdSelection& sel, std::string_view text) {
  if (text.empty()) return false;
  // Parsed into a local first, so a bad later item leaves sel untouched: "1,2,0x10-0x20" adds {1,
  // 1}, {2, 2} and {16, 32}, while "1,2,9-3" adds nothing.
  IdSelection parsed;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      auto id = parse_id(std::string(item));
      if (!id) return false;
      parsed.ranges.emplace_back(*id, *id);
    } else {
      auto lo = parse_id(std::string(item.substr(0, dash)));
      auto hi = parse_id(std::string(item.substr(dash + 1)));
      if (!lo || !hi || *lo > *hi) return false;
      parsed.ranges.emplace_back(*lo, *hi);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  sel.ranges.insert(sel.ranges.end(), parsed.ranges.begin(), parsed.ranges.end());
  return true;
}

// Walks back from the last argument and stops at the first one that is an existing path or no id.
// The first argument is not examined, so a source is left to open. With no files of those names,
// {"a.dat", "0x1", "5-9"} leaves {"a.dat"} and returns {1, 1} and {5, 9}.
IdSelection split_id_args(std::vector<std::string>& args) {
  IdSelection sel;
  std::size_t keep = args.size();
  while (keep > 1) {
    std::error_code ec;
    const auto& a = args[keep - 1];
    if (std::filesystem::exists(a, ec)) break;
    IdSelection one;
    if (!add_id_spec(one, a)) {
      // Two ids around a dash, the first above the second: a range written the wrong way round.
      if (const auto dash = a.find('-'); dash != std::string::npos && a.find(',') == std::string::npos) {
        auto lo = parse_id(a.substr(0, dash));
        auto hi = parse_id(a.substr(dash + 1));
        if (lo && hi && *lo > *hi) {
          sel.reversed = fmt::format("the range '{}' runs from high to low; write it 0x{:08X}-0x{:08X}", a, *hi, *lo);
        }
      }
      break;
    }
    // Put in front because the walk runs backwards; the ranges end up in command-line order.
    sel.ranges.insert(sel.ranges.begin(), one.ranges.begin(), one.ranges.end());
    --keep;
  }
  args.resize(keep);
  return sel;
}

namespace {

// Case and separators do not matter: "SurfaceTexture", "surface_texture", "surfacetexture".
std::string fold(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '_' || c == '-') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::optional<DatFileType> type_by_name(std::string_view text) {
  const auto want = fold(text);
  for (auto t : all_dat_file_types()) {
    if (fold(to_string(t)) == want) return t;
  }
  return std::nullopt;
}

const KindInfo* kind_by_name(std::string_view text) {
  const auto want = fold(text);
  for (const auto& n : kind_names()) {
    if (fold(n) == want) return find_kind(n);
  }
  return nullptr;
}

std::string kind_list() { return fmt::format("{}", fmt::join(kind_names(), ", ")); }

}  // namespace

std::vector<std::string> type_names() {
  std::vector<std::string> out;
  for (auto t : all_dat_file_types()) out.emplace_back(to_string(t));
  return out;
}

bool TypeFilter::matches(std::string_view ns, std::uint32_t id) const {
  // A set type decides alone. Kinds are compared by address, so both lookups have to return
  // entries of one table.
  if (type) return classify(ns, id) == *type;
  return kind != nullptr && kind_for_id(ns, id) == kind;
}

std::optional<TypeFilter> find_type_filter(std::string_view text) {
  // Content types go first: a word that folds to a name in both vocabularies selects the type.
  if (auto t = type_by_name(text)) return TypeFilter{std::string(to_string(*t)), *t, nullptr};
  if (const auto* k = kind_by_name(text)) return TypeFilter{k->name, std::nullopt, k};
  return std::nullopt;
}

CLI::Validator type_validator() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        // CLI11 takes an empty string as accepted and other text as the error to show.
        if (find_type_filter(name)) return {};
        return fmt::format("unknown TYPE '{}'; give a content TYPE (Texture, Model, Landblock) or a record KIND "
                           "(texture, gfx_obj), in any case: 'kestrine help ls' lists them",
                           name);
      },
      "TYPE");
}

const KindInfo* find_kind_any(std::string_view text) {
  const auto* lib = kestrine_dat::find_content_kind_any(text);
  return lib != nullptr ? find_kind(lib->name) : nullptr;
}

CLI::Validator kind_validator() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        if (find_kind_any(name)) return {};
        // A content type that several kinds share gets its own message, since the word is known
        // but does not settle on one parser.
        if (auto t = type_by_name(name)) {
          return fmt::format("no single KIND parses every {} entry; name one of: {}", to_string(*t), kind_list());
        }
        return fmt::format("unknown KIND '{}'; give a record KIND (gfx_obj, texture) or a content TYPE one kind "
                           "parses (Model), in any case: 'kestrine help dump' lists them",
                           name);
      },
      "KIND");
}

}  // namespace kestrine_cli
