/*
 * Reads an Animation through the generic bin reader and checks that its lists match its declared
 * counts.
 */
#include "kestrine_dat/file_type/animation.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

// Stops at the first mismatch and reports it at the writer's current position, without writing
// anything.
BinResult<void> Animation::check_write(const Writer& w) const {
  auto refuse = [&](std::string text) {
    return std::unexpected(bin::BinError::custom(w.pos(), fmt::format("Animation 0x{:08X} {}", id, text)));
  };
  // Without the HAS_POS_FRAMES flag the list must be empty; with it, there must be one entry for
  // each of num_frames.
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
