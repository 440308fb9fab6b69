/*
 * Reads and writes the poses of an animation, and checks that its lists match its counts and
 * flags. Neither the number of poses nor the number of frames in each is stored beside them, so
 * both must come from num_frames and num_parts.
 */
#include "kestrine_dat/file_type/animation.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<void> Animation::read_part_frames(Reader& r, Animation& a) {
  a.part_frames.clear();
  // Every pose takes at least its 4-byte hook count: reserve no more than the bytes left hold.
  a.part_frames.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(a.num_frames, r.remaining() / 4)));
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    // num_parts must already be set on the animation, because it decides how many frames each pose
    // takes from the reader.
    auto pose = AnimationFrame::read(r, a.num_parts);
    if (!pose) return std::unexpected(std::move(pose.error()));
    a.part_frames.push_back(std::move(*pose));
  }
  return {};
}

BinResult<void> Animation::write_part_frames(Writer& w, const Animation& a) {
  for (const auto& pose : a.part_frames) {
    if (auto res = pose.write(w); !res) return res;
  }
  return {};
}

// Guards against output that would read back wrongly: write_part_frames writes no count, so one
// pose too many would be taken for whatever follows.
BinResult<void> Animation::check_write(const Writer& w) const {
  auto refuse = [&](std::string text) {
    return std::unexpected(bin::BinError::custom(w.pos(), fmt::format("Animation 0x{:08X} {}", id, text)));
  };
  // Without the flag the list must be empty, not merely ignored.
  const std::size_t pos_expected = (flags & HAS_POS_FRAMES) ? num_frames : 0;
  if (pos_frames.size() != pos_expected) {
    return refuse(fmt::format("holds {} pos_frames where flags 0x{:08X} and num_frames {} call for {}",
                              pos_frames.size(), flags, num_frames, pos_expected));
  }
  if (part_frames.size() != num_frames) {
    return refuse(fmt::format("holds {} part_frames but num_frames {}", part_frames.size(), num_frames));
  }
  for (std::size_t i = 0; i < part_frames.size(); ++i) {
    if (part_frames[i].frames.size() != num_parts) {
      return refuse(fmt::format("pose {} holds {} frames but num_parts {}", i, part_frames[i].frames.size(), num_parts));
    }
  }
  return {};
}

BinResult<Animation> Animation::read(Reader& r) { return bin::read<Animation>(r); }

}  // namespace kestrine_dat
