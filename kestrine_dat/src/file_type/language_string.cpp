/*
 * Reads a LanguageString from a reader in the byte order passed by the caller, or unpacks one from
 * a byte span.
 */
#include "kestrine_dat/file_type/language_string.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<LanguageString> LanguageString::read(bin::Reader& r, std::endian endian) {
  return bin::read_endian<LanguageString>(r, endian);
}
bin::BinResult<LanguageString> LanguageString::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<LanguageString>(bytes);
}

}  // namespace kestrine_dat
