#include "kestrine_dat/file_type/sound_table.hpp"

#include <limits>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {
// The table's counts: signed, and nothing below one.
bin::BinResult<std::uint64_t> read_count(bin::Reader& r) {
  auto n = r.i32();
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint64_t>(std::max(*n, 0));
}
}  // namespace

bin::BinResult<SoundTable> SoundTable::read(bin::Reader& r) {
  if (r.remaining() < 12) return std::unexpected(bin::BinError::eof());
  SoundTable t;
  t.id = *r.u32();
  t.hash_key = *r.u32();
  // These reads carry no field context: a short table is plain end of data.
  auto hashes = read_count(r);
  if (!hashes) return std::unexpected(std::move(hashes.error()));
  if (auto e = bin::read_pairs(r, *hashes, t.hashes); !e) return std::unexpected(std::move(e.error()));
  auto sounds = read_count(r);
  if (!sounds) return std::unexpected(std::move(sounds.error()));
  for (std::uint64_t i = 0; i < *sounds; ++i) {
    auto code = r.u32();
    if (!code) return std::unexpected(std::move(code.error()));
    auto data = bin::read<SoundData>(r);
    if (!data) return std::unexpected(bin::BinError::eof());
    t.sounds.insert_or_assign(*code, std::move(*data));
  }
  return t;
}

bin::BinResult<void> SoundTable::write(bin::Writer& w) const {
  constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (hashes.size() > max || sounds.size() > max) {
    return std::unexpected(bin::BinError::custom(w.pos(), "too many entries for a sound table"));
  }
  w.u32(id);
  w.u32(hash_key);
  w.i32(static_cast<std::int32_t>(hashes.size()));
  if (auto e = bin::write_pairs(w, hashes); !e) return e;
  w.i32(static_cast<std::int32_t>(sounds.size()));
  return bin::write_pairs(w, sounds);
}

bin::BinResult<SoundTable> SoundTable::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<SoundTable>(bytes);
}

const std::vector<SoundEntry>* SoundTable::lookup(std::uint32_t sound_type) const {
  auto it = sounds.find(sound_type);
  return it == sounds.end() ? nullptr : &it->second.entries;
}

}  // namespace kestrine_dat
