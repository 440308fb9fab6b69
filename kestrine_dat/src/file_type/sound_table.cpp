/*
 * Parses sound tables and looks up the entries for a sound type.
 */
#include "kestrine_dat/file_type/sound_table.hpp"


namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<SoundTable> SoundTable::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<SoundTable>(bytes);
}

// The pointer refers to the table's own vector; null means the type is absent.
const std::vector<SoundEntry>* SoundTable::lookup(std::uint32_t sound_type) const {
  auto it = sounds.find(sound_type);
  return it == sounds.end() ? nullptr : &it->second.entries;
}

}  // namespace kestrine_dat
