// Sound tables (portal ids 0x20xxxxxx): weighted lists of waves by sound-type code.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct SoundEntry {
  FileId wave_did = 0;  // a wave file (0x0Axxxxxx)
  float priority = 0;
  float probability = 0;
  float volume = 0;

  static constexpr std::string_view record_name = "SoundEntry";
  static constexpr bool field_contexts = false;  // a sound table's reads add no field context
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("wave_did", &SoundEntry::wave_did), field("priority", &SoundEntry::priority),
                      field("probability", &SoundEntry::probability), field("volume", &SoundEntry::volume)};
  }
};

// The sounds of one sound type.
struct SoundData {
  std::vector<SoundEntry> entries;
  std::uint32_t unknown = 0;  // stored as read

  static constexpr std::string_view record_name = "SoundData";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<U32CountList<>>("entries", &SoundData::entries), field("unknown", &SoundData::unknown)};
  }
};

struct SoundTable {
  FileId id = 0;
  std::uint32_t hash_key = 0;
  // Keyed by the first word of each 16-byte entry; the other three words as read.
  std::map<std::uint32_t, std::array<std::uint32_t, 3>> hashes;
  // Keyed by the sound-type code.
  std::map<std::uint32_t, SoundData> sounds;

  static constexpr std::string_view record_name = "SoundTable";
  // Its reads add no field context: any short read fails the whole table with plain end of
  // data. Counts of zero or below give empty maps; a repeated key keeps its last entry.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Table = Map<CountLe<std::int32_t, NegativeIsZero>>;
    return std::tuple{field("id", &SoundTable::id), field("hash_key", &SoundTable::hash_key),
                      field<Table>("hashes", &SoundTable::hashes), field<Table>("sounds", &SoundTable::sounds)};
  }
  static kestrine_common::bin::BinResult<SoundTable> unpack(std::span<const std::uint8_t> bytes);

  // The sounds of a sound type, or nullptr when the table has none for it.
  [[nodiscard]] const std::vector<SoundEntry>* lookup(std::uint32_t sound_type) const;
};

}  // namespace kestrine_dat
