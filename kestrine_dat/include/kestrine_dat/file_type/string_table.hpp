// String tables (portal ids 0x23xxxxxx, and the language table 0x41000000): the game's
// user-visible texts by 32-bit string key, each one or more UTF-16 texts with the ids of the
// variables they take.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct StringTableString {
  std::uint32_t entry_value = 0;  // kept as read
  std::vector<std::string> strings;
  std::vector<std::uint32_t> variables;
  bool is_var_name_table_worth_packing = false;

  static constexpr std::string_view record_name = "StringTableString";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("entry_value", &StringTableString::entry_value),
                      field<U32CountList<Utf16String>>("strings", &StringTableString::strings),
                      field<U32CountList<>>("variables", &StringTableString::variables),
                      field<Bool<std::uint8_t>>("is_var_name_table_worth_packing",
                                                &StringTableString::is_var_name_table_worth_packing)};
  }
};

struct StringTable {
  FileId id = 0;
  std::uint32_t header_value = 0;  // kept as read
  std::map<std::uint32_t, StringTableString> entries;  // by string key

  static constexpr std::string_view record_name = "StringTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &StringTable::id), field("header_value", &StringTable::header_value),
                      skip("unknown_byte", 1), field<CompressedCountMap<>>("entries", &StringTable::entries)};
  }
  // Little-endian only: a big-endian read is refused before any byte is read.
  static kestrine_common::bin::BinResult<StringTable> read(kestrine_common::bin::Reader& r, std::endian endian);
  static kestrine_common::bin::BinResult<StringTable> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
