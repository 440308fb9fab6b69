/*
 * Parses string tables, either from a reader in a chosen byte order or from a byte span.
 */
#include "kestrine_dat/file_type/string_table.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<StringTable> StringTable::read(bin::Reader& r, std::endian endian) {
  return bin::read_endian<StringTable>(r, endian);
}
bin::BinResult<StringTable> StringTable::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<StringTable>(bytes);
}

}  // namespace kestrine_dat
