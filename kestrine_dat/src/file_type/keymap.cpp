/*
 * Reads a KeyMap from a reader in the byte order the caller gives, or from a byte span.
 */
#include "kestrine_dat/file_type/keymap.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<KeyMap> KeyMap::read(bin::Reader& r, std::endian endian) { return bin::read_endian<KeyMap>(r, endian); }
bin::BinResult<KeyMap> KeyMap::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<KeyMap>(bytes); }

}  // namespace kestrine_dat
