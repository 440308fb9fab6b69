// The table of content kinds as its rows without their record types: what code that reads,
// writes or names kinds by row needs, without the record headers. The typed table itself, where a
// new kind is a new row, is kestrine_dat/kinds/kind_table.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_common/bin_error.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/mod.hpp"

namespace kestrine_common::value {
class Value;
}

namespace kestrine_dat {

struct MasterProperty;

// Appends the ids of the files a kind's bytes refer to (in the portal database); bytes that do
// not parse refer to nothing.
using ReferenceFn = void (*)(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);

// A name a record gives a file: the record's own (a region's, a key map's) or one it ties to
// another file's id (a data-id mapper's enumeration value has both a name and a data id).
struct GivenName {
  std::uint32_t id = 0;  // the file named (in the portal database, as references are)
  std::string name;
  std::string how;  // what ties the name to the id, for a reader: "its name", "client enumeration 2"
};
// Appends the names the bytes of file `self` give; bytes that do not parse give none.
using NameFn = void (*)(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out);

// The table's rows without their record types, for code that does not need them.
struct KindInfo {
  std::string_view name;
  std::optional<DatFileType> type;
  std::span<const std::uint32_t> ids;
  std::span<const std::uint32_t> foreign_ids;
  ReferenceFn references = nullptr;
  NameFn names = nullptr;
  // Parses, prunes, packs again; null for kinds that do not prune.
  Result<Bytes> (*pruned)(std::span<const std::uint8_t>) = nullptr;
  // Parses, prunes when asked, packs again; null for kinds the library does not write back,
  // with the reason in `read_only`.
  Result<Bytes> (*repack)(std::span<const std::uint8_t>, bool prune) = nullptr;
  std::string_view read_only;
  // Parses the record to check it; the record reader's error otherwise.
  Result<void> (*check)(std::span<const std::uint8_t>) = nullptr;
  // Parses the record and counts the bytes left after it (0 when it takes them all).
  Result<std::size_t> (*leftover)(std::span<const std::uint8_t>) = nullptr;
  // Parses the record and walks it into a value tree (kestrine_common/value.hpp).
  Result<kestrine_common::value::Value> (*to_value)(std::span<const std::uint8_t>) = nullptr;
  // The same, reading typed properties through a catalogue; null for kinds that have none.
  Result<kestrine_common::value::Value> (*to_value_with_master)(std::span<const std::uint8_t>,
                                                                const MasterProperty&) = nullptr;
  // Builds the record from a value tree (its derived values are not read) and packs it; a tree
  // that does not fit fails with Other, naming the path ("$.parts[3]: expected a record").
  Result<Bytes> (*from_value)(const kestrine_common::value::Value&) = nullptr;
};

// Every row, in table order.
std::span<const KindInfo> content_kinds();
// The row named `name` (exactly), or null.
const KindInfo* find_content_kind(std::string_view name);
// The row that parses the file `id` of namespace `ns` by default: for the two retail namespaces
// by the id's content type, for any other namespace by its top byte (content of one's own is
// numbered like the portal database's); null when no row takes it.
const KindInfo* content_kind_for(std::string_view ns, std::uint32_t id);
// The row of a content type (its first row that claims no fixed ids), or null.
const KindInfo* content_kind_of_type(DatFileType type);
// The row a user names: a kind ("gfx_obj") or the content type one row parses ("Model"), in any
// case; null for anything else (a type several rows share, as Table, included).
const KindInfo* find_content_kind_any(std::string_view name);

// What a front end tells a user who named the kind of some bytes: for bytes fetched as the
// file `id` of namespace `ns`, that the id's content type is another kind's ("eor/portal
// 0x06000001 is a Texture, which texture parses, not gfx_obj"), and the bytes left after the
// record ("12 bytes after the record"). Without `strict` these are warnings for the caller to
// show; with it the first is the error (Other). A record that does not parse gets no note of
// its length (the caller's own parse reports it).
Result<std::vector<std::string>> check_named_parse(const KindInfo& kind, std::span<const std::uint8_t> bytes,
                                                   bool strict, std::string_view ns = {},
                                                   std::optional<std::uint32_t> id = std::nullopt);

}  // namespace kestrine_dat
