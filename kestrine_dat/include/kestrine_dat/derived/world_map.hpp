// The whole outdoor world as one image: every landblock of a cell namespace drawn at one pixel
// per control point (8 x 8 pixels a landblock, the ninth row and column being the next
// landblock's first), terrain types coloured, roads and water marked, heights hill-shaded;
// landblocks the sources lack stay transparent. The heights are those of the seamless terrain
// the 3D views show: each landblock subdivided with its neighbours' edges (seamless, so a
// border point has one height whichever side computes it), read at its control points. North is up: landblock (XX, YY) covers pixel
// columns XX * 8 .. XX * 8 + 7 and rows (255 - YY) * 8 .. (255 - YY) * 8 + 7.
//
// Memory is the image and its height raster, whatever the number of landblocks: each worker
// holds one landblock record at a time. The workers are threads the call starts and joins
// before it returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

inline constexpr std::uint32_t WORLD_MAP_SIDE = 256 * 8;  // pixels each way
// The factor of the map's terrain by default: the viewer's 3D terrain's.
inline constexpr std::uint32_t WORLD_MAP_SUBDIV = 4;

struct WorldMapOptions {
  unsigned workers = 1;  // threads that read and draw landblocks (1 to 1024)
  // The subdivision whose heights are drawn (1 to MAX_SUBDIV_FACTOR) and its world seed. At 1
  // the heights are the control points' own; above it the terrain noise moves each by at most
  // 0.3 m, the same for every factor whose step lands on the control points (powers of two).
  std::uint32_t subdiv = WORLD_MAP_SUBDIV;
  std::uint64_t seed = 0;
  // Told about a landblock the sources hold that does not read; it is left transparent.
  std::function<void(const std::string&)> warn;
  // Polled between landblocks; returning true stops the call with Other "cancelled".
  std::function<bool()> cancelled;
};

struct WorldMap {
  std::uint32_t width = WORLD_MAP_SIDE;
  std::uint32_t height = WORLD_MAP_SIDE;
  std::vector<std::uint8_t> rgba;  // rows top (north) to bottom
  std::vector<float> heights;      // metres per pixel (the terrain's at the control point), NaN where no landblock is
  std::uint32_t landblocks = 0;    // drawn
  std::uint32_t unreadable = 0;    // held by the sources but not readable as landblocks

  // The landblock (0xXXYY) pixel (x, y) shows, and the control point within it.
  static std::uint16_t landblock_at(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint16_t>((x / 8) << 8 | (255 - y / 8));
  }
  // The pixel showing control point (cx, cy), 0 to 7, of landblock 0xXXYY.
  static std::uint32_t pixel_x(std::uint16_t xy, std::uint32_t cx) { return (xy >> 8) * 8u + cx; }
  static std::uint32_t pixel_y(std::uint16_t xy, std::uint32_t cy) { return (255u - (xy & 0xFFu)) * 8u + 7u - cy; }
};

// The map of namespace `ns` (the cell namespace) of the sources.
Result<WorldMap> render_world_map(const ResourceSource& sources, std::string_view ns, const WorldMapOptions& options);

// The colour of a terrain type with its road code before shading: roads in a road colour,
// the ground kinds without noise (water) in blues, the rest by kind. RGB.
std::array<std::uint8_t, 3> terrain_colour(std::uint8_t terrain_type, std::uint8_t road);

// A square tile of the map for a zoomable view: at zoom z (0 to 3) the map is cut into 2^z x 2^z
// tiles of `WORLD_MAP_SIDE / 2^z` pixels, each reduced to 256 x 256 by averaging (alpha-weighted,
// so transparent pixels do not darken their neighbours). Tile (0, 0) is the north-west corner.
// RGBA, 256 x 256. Fails for a zoom above 3 or a tile outside the grid.
inline constexpr std::uint32_t WORLD_MAP_TILE = 256;
inline constexpr std::uint32_t WORLD_MAP_MAX_ZOOM = 3;
Result<std::vector<std::uint8_t>> world_map_tile(const WorldMap& map, std::uint32_t zoom, std::uint32_t x,
                                                 std::uint32_t y);

}  // namespace kestrine_dat
