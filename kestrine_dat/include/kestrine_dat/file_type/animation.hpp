// Animations (portal ids 0x03xxxxxx): a sequence of poses of a setup model's parts, each with
// the hooks fired at it, and optionally one further frame per pose that moves the whole object.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/animation_hook.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct Animation {
  // The one bit of `flags` the record keeps: pos_frames are stored.
  static constexpr std::uint32_t HAS_POS_FRAMES = 0x1;

  FileId id = 0;
  std::uint32_t flags = 0;      // only HAS_POS_FRAMES survives a read
  std::uint32_t num_parts = 0;  // frames in each pose
  std::uint32_t num_frames = 0;  // poses
  std::vector<Frame> pos_frames;  // num_frames frames with HAS_POS_FRAMES, else empty
  std::vector<AnimationFrame> part_frames;  // num_frames poses of num_parts frames each

  static constexpr std::string_view record_name = "Animation";
  static constexpr bool field_contexts = false;  // a short read is plain end of data
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto has_pos = [](const Animation& a) { return (a.flags & HAS_POS_FRAMES) != 0; };
    return std::tuple{field("id", &Animation::id),
                      field<Masked<HAS_POS_FRAMES>>("flags", &Animation::flags),
                      field("num_parts", &Animation::num_parts),
                      field("num_frames", &Animation::num_frames),
                      when(has_pos, list_by("pos_frames", &Animation::pos_frames, &Animation::num_frames)),
                      list_handing("part_frames", &Animation::part_frames, &Animation::num_frames,
                                   &Animation::num_parts)};
  }
  // Lists that disagree with num_frames, num_parts or the flag would not read back.
  BinResult<void> check_write(const Writer& w) const;

  // Reads one animation; on failure the cursor is back where it began.
  static BinResult<Animation> read(Reader& r);
};

}  // namespace kestrine_dat
