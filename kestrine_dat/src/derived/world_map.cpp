/*
 * Draws a whole world of landblocks as one shaded image and cuts square tiles out of it.
 * render_world_map works in two passes over shared arrays: the first fills heights, terrain types
 * and roads from the sources, the second turns them into colours. The first must be finished
 * before the second starts, because shading a pixel reads its neighbours' heights, which may come
 * from other landblocks. In both passes the workers take their work from an atomic counter.
 * world_map_tile then averages the finished image down to the requested zoom.
 */
#include "kestrine_dat/derived/world_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "kestrine_dat/terrain_subdiv.hpp"
#include "kestrine_dat/derived/world_terrain.hpp"

namespace kestrine_dat {

namespace {

// Ground colours by terrain type: earthy greens and browns, rock greys, sand, snow.
constexpr std::array<std::array<std::uint8_t, 3>, 32> GROUND = {{
    {150, 144, 130}, {96, 140, 62},   {128, 104, 72},  {84, 120, 56},   {160, 148, 96},  {124, 128, 120},
    {110, 100, 90},  {70, 110, 50},   {140, 130, 110}, {100, 132, 70},  {176, 160, 112}, {196, 180, 128},
    {150, 128, 90},  {120, 120, 124}, {104, 96, 92},   {236, 240, 244}, {40, 90, 160},   {50, 100, 170},
    {30, 80, 140},   {60, 110, 150},  {45, 95, 155},   {90, 140, 80},   {35, 70, 130},   {55, 105, 165},
    {132, 140, 100}, {112, 124, 84},  {150, 150, 140}, {220, 226, 232}, {92, 128, 64},   {118, 136, 76},
    {140, 120, 100}, {160, 156, 148},
}};
constexpr std::array<std::uint8_t, 3> ROAD = {186, 160, 118};

// The light comes from the north-west, 45 degrees up.
constexpr float LX = -0.5f, LY = 0.5f, LZ = 0.70710678f;

}  // namespace

// Water is recognised by a noise scale of 0, and a road code on water is ignored. The mask keeps
// the table index in range, so type 33 gets the colour of type 1.
std::array<std::uint8_t, 3> terrain_colour(std::uint8_t terrain_type, std::uint8_t road) {
  const bool water = terrain_type < 32 && terrain_noise_scale(terrain_type) == 0.0f;
  if (road != 0 && !water) return ROAD;
  return GROUND[terrain_type & 31u];
}

Result<WorldMap> render_world_map(const ResourceSource& sources, std::string_view ns, const WorldMapOptions& options) {
  // A request for 0 workers becomes 1, which is the calling thread alone.
  const unsigned workers = std::clamp(options.workers, 1u, 1024u);
  constexpr std::size_t side = WORLD_MAP_SIDE;
  WorldMap map;
  std::vector<std::uint8_t> types;
  std::vector<std::uint8_t> roads;
  try {
    map.rgba.assign(side * side * 4, 0);
    // NaN marks a pixel no landblock has filled. The second pass skips such pixels, so they keep
    // the zero bytes assigned above and stay transparent.
    map.heights.assign(side * side, std::numeric_limits<float>::quiet_NaN());
    types.assign(side * side, 0);
    roads.assign(side * side, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::other("the world map's image cannot be allocated"));
  }

  // Pass 1: every landblock slot, the workers taking slots from a shared counter.
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint32_t> drawn{0};
  std::atomic<std::uint32_t> unreadable{0};
  std::atomic<bool> stop{false};
  std::mutex warn_mu;
  if (options.subdiv < 1 || options.subdiv > MAX_SUBDIV_FACTOR) {
    return std::unexpected(DatError::other(fmt::format("map subdivision {}: 1 to {}", options.subdiv, MAX_SUBDIV_FACTOR)));
  }
  const std::uint32_t f = options.subdiv;
  // The lock lets the workers share options.warn without calling it at the same time.
  auto warn = [&](const std::string& text) {
    if (!options.warn) return;
    std::lock_guard lock(warn_mu);
    options.warn(text);
  };
  std::atomic<bool> failed{false};
  DatError failure(DatError::Other{""});
  auto read_slots = [&] {
    SubdividedLandblock mesh;  // this worker's, reused landblock after landblock
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      // The increment gives each slot to exactly one worker. The slot number is itself the 16-bit
      // landblock coordinate, hence the end at 65536.
      const std::uint32_t slot = next.fetch_add(1);
      if (slot >= 65536) return;
      // Polled at every 256th slot, by whichever worker drew it, so the callback can run on any of
      // the threads. The other workers notice the stop flag before taking their next slot.
      if (options.cancelled && (slot & 255) == 0 && options.cancelled()) {
        stop = true;
        return;
      }
      const auto xy = static_cast<std::uint16_t>(slot);
      auto lb = fetch_landblock(sources, ns, xy);
      if (!lb) {
        // An absent landblock is an ordinary gap and is passed over silently; only one that exists
        // but fails to read is counted and reported.
        if (!lb.error().get<DatError::NotFound>()) {
          unreadable.fetch_add(1);
          warn(fmt::format("landblock 0x{:08X}: {}; left transparent", landblock_record_id(xy), lb.error().to_string()));
        }
        continue;
      }
      const auto t = terrain_of(*lb);
      // A neighbour that does not read is reported when its own slot comes.
      const auto edges = neighbour_edges(sources, ns, xy);
      if (auto made = subdivide_landblock_into(mesh, t.heights, edges, f, t.terrain_codes, t.road_codes,
                                               std::uint32_t{xy} << 16, options.seed, SubdivSettings{.seamless = true});
          !made) {
        // Only a mesh that cannot be allocated fails here: the whole map stops.
        if (!failed.exchange(true)) failure = std::move(made.error());
        stop = true;
        return;
      }
      const std::size_t n = mesh.grid_size;
      // Only 8 of the 9 points each way are drawn, since the ninth lies on the border shared with
      // the next landblock.
      for (std::uint32_t cx = 0; cx < 8; ++cx) {
        for (std::uint32_t cy = 0; cy < 8; ++cy) {
          const std::size_t k = cx * 9 + cy;
          const std::size_t p = std::size_t{WorldMap::pixel_y(xy, cy)} * side + WorldMap::pixel_x(xy, cx);
          // Every f-th mesh vertex falls on an original terrain point, and + 2 picks its height.
          // With f = 2 and n = 17, the point cx = 1, cy = 3 is vertex 2 * 17 + 6 = 40, so its
          // height is at 122.
          map.heights[p] = mesh.positions[3 * (cx * f * n + cy * f) + 2];
          types[p] = t.terrain_codes[k];
          roads[p] = t.road_codes[k];
        }
      }
      drawn.fetch_add(1);
    }
  };
  // The calling thread does a share too, so only workers - 1 threads are started. Each thread gets
  // its own copy of the body, but the captures are references, so all of them advance the same
  // counters.
  auto run = [&](auto&& body) {
    std::vector<std::jthread> threads;
    try {
      for (unsigned t = 1; t < workers; ++t) threads.emplace_back(body);
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones started and this one share the work.
    }
    body();
  };  // the jthreads join here
  run(read_slots);
  // Tested before stop because a failed mesh sets both flags. The workers have been joined by now,
  // so failure can be read without a lock.
  if (failed) return std::unexpected(std::move(failure));
  if (stop) return std::unexpected(DatError::other("cancelled"));

  // Pass 2: shading and colour, rows shared out among the workers.
  std::atomic<std::uint32_t> next_row{0};
  // Each worker writes only the pixels of its own row, while the heights it reads from
  // neighbouring rows no longer change.
  auto shade_rows = [&] {
    for (;;) {
      const std::uint32_t y = next_row.fetch_add(1);
      if (y >= side) return;
      for (std::size_t x = 0; x < side; ++x) {
        const std::size_t p = y * side + x;
        const float h = map.heights[p];
        if (std::isnan(h)) continue;
        // Central differences (one-sided at the edge of what is drawn), 24 m apart.
        auto at = [&](std::size_t xx, std::size_t yy) {
          const float v = map.heights[yy * side + xx];
          return std::isnan(v) ? h : v;
        };
        const float east = x + 1 < side ? at(x + 1, y) : h;
        const float west = x > 0 ? at(x - 1, y) : h;
        // Row numbers grow southwards, so north is the row above.
        const float north = y > 0 ? at(x, y - 1) : h;
        const float south = y + 1 < side ? at(x, y + 1) : h;
        // The two samples are 48 m apart: heights of 24 to the east and 0 to the west give a slope
        // of 0.5.
        const float gx = (east - west) / 48.0f;
        const float gy = (north - south) / 48.0f;
        const float len = std::sqrt(gx * gx + gy * gy + 1.0f);
        // The surface normal (-gx, -gy, 1) / len dotted with the light direction; slopes facing
        // away from the light are cut off at 0.
        const float lambert = std::max(0.0f, (-gx * LX - gy * LY + LZ) / len);
        // Flat ground has lambert = LZ and gets 0.87, full shadow gets 0.35. A slope facing the
        // light reaches about 1.09, which is why the colour is clamped below: 244 would become
        // about 265.
        const float shade = 0.35f + 0.65f * lambert / LZ * 0.8f;
        const auto c = terrain_colour(types[p], roads[p]);
        for (std::size_t k = 0; k < 3; ++k) {
          map.rgba[4 * p + k] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(c[k]) * shade, 0.0f, 255.0f));
        }
        map.rgba[4 * p + 3] = 255;
      }
    }
  };
  run(shade_rows);
  map.landblocks = drawn.load();
  map.unreadable = unreadable.load();
  return map;
}

Result<std::vector<std::uint8_t>> world_map_tile(const WorldMap& map, std::uint32_t zoom, std::uint32_t x,
                                                 std::uint32_t y) {
  if (zoom > WORLD_MAP_MAX_ZOOM) {
    return std::unexpected(DatError::other(fmt::format("zoom {}: the map has zoom levels 0 to {}", zoom, WORLD_MAP_MAX_ZOOM)));
  }
  const std::uint32_t tiles = 1u << zoom;
  if (x >= tiles || y >= tiles) {
    return std::unexpected(DatError::other(fmt::format("tile {}/{}/{}: zoom {} has tiles 0 to {} each way", zoom, x, y, zoom,
                                             tiles - 1)));
  }
  // The pixel arithmetic below indexes rgba on the strength of this check alone.
  if (map.width != WORLD_MAP_SIDE || map.height != WORLD_MAP_SIDE || map.rgba.size() != std::size_t{WORLD_MAP_SIDE} * WORLD_MAP_SIDE * 4) {
    return std::unexpected(DatError::other("not a world map image"));
  }
  const std::uint32_t span = WORLD_MAP_SIDE / tiles;  // source pixels a tile covers each way
  const std::uint32_t step = span / WORLD_MAP_TILE;    // source pixels per tile pixel each way
  std::vector<std::uint8_t> out(std::size_t{WORLD_MAP_TILE} * WORLD_MAP_TILE * 4, 0);
  for (std::uint32_t ty = 0; ty < WORLD_MAP_TILE; ++ty) {
    for (std::uint32_t tx = 0; tx < WORLD_MAP_TILE; ++tx) {
      std::uint32_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t dy = 0; dy < step; ++dy) {
        for (std::uint32_t dx = 0; dx < step; ++dx) {
          const std::size_t sx = std::size_t{x} * span + tx * step + dx;
          const std::size_t sy = std::size_t{y} * span + ty * step + dy;
          const std::uint8_t* px = &map.rgba[4 * (sy * WORLD_MAP_SIDE + sx)];
          // Colours are weighted by alpha so that undrawn pixels don't darken the average. With
          // step 2, one opaque pixel of red 200 among three transparent ones gives 51000 / 255 =
          // 200 and an alpha of 255 / 4 = 63.
          for (int k = 0; k < 3; ++k) sum[k] += std::uint32_t{px[k]} * px[3];
          sum[3] += px[3];
        }
      }
      std::uint8_t* o = &out[4 * (std::size_t{ty} * WORLD_MAP_TILE + tx)];
      // Where nothing was drawn the output stays all zero, and the division by the alpha sum is
      // avoided.
      if (sum[3] > 0) {
        for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(sum[k] / sum[3]);
        o[3] = static_cast<std::uint8_t>(sum[3] / (step * step));
      }
    }
  }
  return out;
}

}  // namespace kestrine_dat
