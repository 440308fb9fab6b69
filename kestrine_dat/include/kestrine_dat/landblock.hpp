// Landblock terrain: the 9 x 9 control points of one 192 m square of the outdoor world.
#pragma once

#include <array>
#include <vector>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct CellLandblock {
  static constexpr std::size_t SIDE = 9;
  static constexpr std::size_t POINTS = SIDE * SIDE;

  FileId id = 0;                  // 0xXXYYFFFF
  std::uint32_t has_objects = 0;  // stored as read
  std::array<std::uint16_t, POINTS> terrain{};  // x-major: index x * 9 + y
  std::array<std::uint8_t, POINTS> height{};

  static Result<CellLandblock> unpack(std::span<const std::uint8_t> bytes);

  // The terrain word of control point (x, y), 0 outside the grid.
  [[nodiscard]] std::uint16_t terrain_at(std::size_t x, std::size_t y) const {
    return x < SIDE && y < SIDE ? terrain[x * SIDE + y] : 0;
  }
  static constexpr std::uint8_t road(std::uint16_t word) { return word & 0x3; }
  static constexpr std::uint8_t terrain_type(std::uint16_t word) { return (word >> 2) & 0x1F; }
  static constexpr std::uint8_t scenery(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 11); }

  static constexpr std::string_view record_name = "CellLandblock";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    using L = CellLandblock;
    return std::tuple{field("id", &L::id), field("has_objects", &L::has_objects), field("terrain", &L::terrain),
                      field("height", &L::height)};
  }
  // Every terrain word decoded, in the order of `terrain`.
  static constexpr auto derived() {
    using kestrine_common::bin::derived;
    return std::tuple{derived("road", [](const CellLandblock& l) { return l.decoded_terrain(&road); }),
                      derived("terrain_type", [](const CellLandblock& l) { return l.decoded_terrain(&terrain_type); }),
                      derived("scenery", [](const CellLandblock& l) { return l.decoded_terrain(&scenery); })};
  }
  [[nodiscard]] std::vector<std::uint8_t> decoded_terrain(std::uint8_t (*part)(std::uint16_t)) const {
    std::vector<std::uint8_t> out(POINTS);
    for (std::size_t i = 0; i < POINTS; ++i) out[i] = part(terrain[i]);
    return out;
  }
};

}  // namespace kestrine_dat
