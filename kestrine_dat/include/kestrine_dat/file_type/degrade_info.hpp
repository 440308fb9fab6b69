// Degrade tables (portal files 0x11xxxxxx): the graphics objects of an object's detail
// levels, each with a mode and three viewing distances.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// One detail level: 20 bytes.
struct GfxObjInfo {
  FileId gfx_obj_id = 0;
  std::uint32_t degrade_mode = 0;
  float min_dist = 0;
  float ideal_dist = 0;
  float max_dist = 0;

  static constexpr std::string_view record_name = "GfxObjInfo";
  static constexpr auto fields() {
    return std::tuple{field("gfx_obj_id", &GfxObjInfo::gfx_obj_id), field("degrade_mode", &GfxObjInfo::degrade_mode),
                      field("min_dist", &GfxObjInfo::min_dist), field("ideal_dist", &GfxObjInfo::ideal_dist),
                      field("max_dist", &GfxObjInfo::max_dist)};
  }
};

struct GfxObjDegradeInfo {
  FileId id = 0;
  std::uint32_t num_degrades = 0;  // as read; the writer stores degrades.size()
  std::vector<GfxObjInfo> degrades;

  static constexpr std::string_view record_name = "GfxObjDegradeInfo";
  static constexpr auto fields() {
    using kestrine_common::bin::count_of;
    using kestrine_common::bin::list_by;
    return std::tuple{field("id", &GfxObjDegradeInfo::id),
                      count_of("num_degrades", &GfxObjDegradeInfo::num_degrades, &GfxObjDegradeInfo::degrades),
                      list_by("degrades", &GfxObjDegradeInfo::degrades, &GfxObjDegradeInfo::num_degrades)};
  }
  static BinResult<GfxObjDegradeInfo> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
