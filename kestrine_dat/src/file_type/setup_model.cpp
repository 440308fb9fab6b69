/*
 * Codes setup models and checks, before writing, that their lists agree with the part count. The
 * per-part lists and placement frames are sized by the number of parts, so a mismatch is reported
 * as an error rather than written. The smaller hooks handle ids where zero stands for none and
 * frames whose count is supplied from outside.
 */
#include "kestrine_dat/file_type/setup_model.hpp"

#include <fmt/format.h>


namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;

namespace {

// A per-part list is held for every part when its flag is set, and empty otherwise.
BinResult<void> check_per_part(const SetupModel& m, std::size_t held, std::uint32_t flag, std::string_view name,
                               const Writer& w) {
  // With 5 parts and the flag set the list must hold 5 entries; with the flag clear it must hold
  // 0, so leftover entries are an error too.
  const std::size_t expected = (m.flags & flag) ? m.parts.size() : 0;
  if (held == expected) return {};
  return std::unexpected(BinError::custom(
      w.pos(), fmt::format("SetupModel 0x{:08X} holds {} {} where flags 0x{:08X} and {} parts call for {}", m.id,
                           held, name, m.flags, m.parts.size(), expected)));
}

}  // namespace

std::string SetupModel::negative_placement_count(const SetupModel& m, std::int64_t count) {
  return fmt::format("SetupModel 0x{:08X} declared negative placement count {}", m.id, count);
}

// Stops at the first mismatch: part links, then part vectors, then placements in map order. The
// writer serves only to give the error a position.
BinResult<void> SetupModel::check_write(const Writer& w) const {
  if (auto res = check_per_part(*this, part_links.size(), SetupModelFlags::HAS_PART_LINKS, "part_links", w); !res) {
    return res;
  }
  if (auto res = check_per_part(*this, part_vectors.size(), SetupModelFlags::HAS_PART_VECTORS, "part_vectors", w);
      !res) {
    return res;
  }
  for (const auto& [key, placement] : placements) {
    // Frames have no flag of their own: each placement needs one for every part, and none when
    // there are no parts.
    if (placement.animation_frame.frames.size() != parts.size()) {
      return std::unexpected(BinError::custom(
          w.pos(), fmt::format("SetupModel 0x{:08X} placement {} holds {} frames for {} parts", id, key,
                               placement.animation_frame.frames.size(), parts.size())));
    }
  }
  return {};
}

BinResult<void> IdOrZero::read(Reader& r, std::optional<FileId>& m) {
  auto v = r.u32();
  if (!v) return std::unexpected(std::move(v.error()));
  // Zero becomes an empty optional, so callers need not test for it.
  m = *v == 0 ? std::nullopt : std::optional<FileId>(*v);
  return {};
}

BinResult<void> IdOrZero::write(Writer& w, const std::optional<FileId>& m) {
  // An empty optional and one that holds 0 write the same word, and both read back as empty.
  w.u32(m.value_or(FileId{}));
  return {};
}

// The caller must pass the model's part count, which tells the frame reader how many frames to
// expect.
BinResult<PlacementType> PlacementType::read(Reader& r, std::uint32_t part_count) {
  auto frame = bin::read_given<AnimationFrame>(r, part_count);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return PlacementType{std::move(*frame)};
}

BinResult<SetupModel> SetupModel::unpack(Reader& r) { return bin::read<SetupModel>(r); }
BinResult<SetupModel> SetupModel::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<SetupModel>(bytes); }
BinResult<void> SetupModel::pack(Writer& w) const { return bin::write(w, *this); }
BinResult<Bytes> SetupModel::pack() const { return bin::pack(*this); }

}  // namespace kestrine_dat
