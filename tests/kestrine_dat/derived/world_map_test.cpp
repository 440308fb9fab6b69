#include "kestrine_dat/derived/world_map.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/landblock.hpp"
#include "kestrine_dat/derived/world_terrain.hpp"
#include "memory_source.hpp"

using namespace kestrine_dat;
using kestrine_test::MemorySource;

namespace {

constexpr const char* kCell = "eor/cell";

// A landblock whose height byte at control point (x, y) is x * 10 + y + base, of one terrain type
// with a road along x = 4.
Bytes landblock(std::uint16_t xy, int base, std::uint8_t type) {
  CellLandblock lb;
  lb.id = landblock_record_id(xy);
  for (std::size_t x = 0; x < 9; ++x) {
    for (std::size_t y = 0; y < 9; ++y) {
      lb.height[x * 9 + y] = static_cast<std::uint8_t>(base + static_cast<int>(x * 10 + y));
      lb.terrain[x * 9 + y] = static_cast<std::uint16_t>(type << 2 | (x == 4 ? 1 : 0));
    }
  }
  return kestrine_common::bin::pack(lb).value();
}

const std::uint8_t* pixel(const WorldMap& m, std::uint32_t x, std::uint32_t y) { return &m.rgba[4 * (y * m.width + x)]; }

}  // namespace

TEST(WorldMap, EachLandblockLandsAtItsPlaceWithItsHeights) {
  MemorySource src;
  src.add(kCell, landblock_record_id(0xA9B4), landblock(0xA9B4, 20, 1));
  src.add(kCell, landblock_record_id(0x0000), landblock(0x0000, 0, 16));  // water, south-west corner
  src.add(kCell, landblock_record_id(0xFFFF), landblock(0xFFFF, 100, 15));
  // From the control points alone (factor 1: no noise), then as the seamless terrain has them.
  WorldMapOptions at_points;
  at_points.subdiv = 1;
  auto map = render_world_map(src, kCell, at_points);
  ASSERT_TRUE(map) << map.error().to_string();
  auto terrain = render_world_map(src, kCell, {});
  ASSERT_TRUE(terrain);
  EXPECT_EQ(map->landblocks, 3u);
  ASSERT_EQ(map->rgba.size(), std::size_t{WORLD_MAP_SIDE} * WORLD_MAP_SIDE * 4);
  struct Case {
    std::uint16_t xy;
    std::uint32_t cx, cy, px, py;
    int base;
  };
  // North is up: y 0 of landblock 0xA9B4 is the bottom row of its 8 x 8 pixels.
  for (const auto& c : {Case{0xA9B4, 0, 0, 0xA9 * 8, (255 - 0xB4) * 8 + 7, 20},
                        Case{0xA9B4, 7, 7, 0xA9 * 8 + 7, (255 - 0xB4) * 8, 20},
                        Case{0xA9B4, 3, 5, 0xA9 * 8 + 3, (255 - 0xB4) * 8 + 2, 20},
                        Case{0x0000, 0, 0, 0, 2047, 0}, Case{0xFFFF, 0, 7, 2040, 0, 100}}) {
    EXPECT_EQ(WorldMap::pixel_x(c.xy, c.cx), c.px);
    EXPECT_EQ(WorldMap::pixel_y(c.xy, c.cy), c.py);
    EXPECT_EQ(WorldMap::landblock_at(c.px, c.py), c.xy);
    const float control = static_cast<float>(c.base + c.cx * 10 + c.cy) * 2.0f;
    EXPECT_EQ(map->heights[c.py * WORLD_MAP_SIDE + c.px], control);
    auto mesh = subdivide_from_sources(src, kCell, c.xy, WORLD_MAP_SUBDIV, 0, SubdivSettings{.seamless = true});
    ASSERT_TRUE(mesh);
    const std::size_t n = mesh->mesh.grid_size;
    const float seamless = mesh->mesh.positions[3 * (c.cx * WORLD_MAP_SUBDIV * n + c.cy * WORLD_MAP_SUBDIV) + 2];
    EXPECT_EQ(terrain->heights[c.py * WORLD_MAP_SIDE + c.px], seamless);
    EXPECT_LE(std::abs(seamless - control), 0.3f + 1e-4f);
    if (c.xy == 0x0000) {
      EXPECT_EQ(seamless, control);  // water has no noise
    }
    EXPECT_EQ(pixel(*map, c.px, c.py)[3], 255);
  }
  // Missing landblocks are transparent, without a height.
  EXPECT_EQ(pixel(*map, 0xA8 * 8 + 3, (255 - 0xB4) * 8 + 3)[3], 0);
  EXPECT_TRUE(std::isnan(map->heights[1000 * WORLD_MAP_SIDE + 1000]));
  // Water is blue; the road column differs from the ground beside it; snow is bright.
  const auto* water = pixel(*map, 2, 2045);
  EXPECT_GT(water[2], water[0] + 40);
  const auto* road = pixel(*map, 0xA9 * 8 + 4, (255 - 0xB4) * 8 + 4);
  const auto* grass = pixel(*map, 0xA9 * 8 + 2, (255 - 0xB4) * 8 + 4);
  EXPECT_GT(road[0], grass[0]);
  EXPECT_GT(pixel(*map, 2043, 3)[2], 150);
  // A road code over water leaves it water.
  EXPECT_EQ(terrain_colour(16, 1), terrain_colour(16, 0));
  EXPECT_NE(terrain_colour(1, 1), terrain_colour(1, 0));
}

TEST(WorldMap, WorkersGiveTheSameImageAndUnreadableLandblocksAreReported) {
  MemorySource src;
  for (std::uint16_t xy : {0x1010, 0x1011, 0x1110, 0x2020}) src.add(kCell, landblock_record_id(xy), landblock(xy, xy & 0x3F, 3));
  src.add(kCell, landblock_record_id(0x3030), Bytes{1, 2, 3});
  std::vector<std::string> warnings;
  WorldMapOptions one;
  one.warn = [&](const std::string& w) { warnings.push_back(w); };
  auto a = render_world_map(src, kCell, one);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->landblocks, 4u);
  EXPECT_EQ(a->unreadable, 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("0x3030FFFF"), std::string::npos);
  WorldMapOptions three;
  three.workers = 3;
  auto b = render_world_map(src, kCell, three);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->rgba, b->rgba);

  WorldMapOptions stop;
  stop.cancelled = [] { return true; };
  auto c = render_world_map(src, kCell, stop);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().to_string().find("cancelled"), std::string::npos);
}

TEST(WorldMap, TilesAverageTheImageAndRefuseWhatIsNotThere) {
  MemorySource src;
  src.add(kCell, landblock_record_id(0x0000), landblock(0x0000, 0, 16));
  auto map = render_world_map(src, kCell, {});
  ASSERT_TRUE(map);
  // At the deepest zoom a tile is the image itself; at zoom 0 the whole map is 8 x 8 smaller.
  auto deep = world_map_tile(*map, 3, 0, 7);
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->size(), 256u * 256 * 4);
  for (const auto& [tx, ty] : {std::pair{3u, 252u}, std::pair{7u, 255u}, std::pair{8u, 255u}, std::pair{100u, 3u}}) {
    const std::size_t t = 4 * (std::size_t{ty} * 256 + tx);
    const std::size_t i = 4 * (std::size_t{1792 + ty} * WORLD_MAP_SIDE + tx);
    EXPECT_EQ(std::vector<std::uint8_t>(deep->begin() + static_cast<std::ptrdiff_t>(t), deep->begin() + static_cast<std::ptrdiff_t>(t + 4)),
              std::vector<std::uint8_t>(map->rgba.begin() + static_cast<std::ptrdiff_t>(i), map->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4)));
  }
  auto whole = world_map_tile(*map, 0, 0, 0);
  ASSERT_TRUE(whole);
  // The landblock's 8 x 8 pixels become the bottom-left tile pixel, fully opaque.
  const auto* corner = &(*whole)[4 * (255 * 256 + 0)];
  EXPECT_EQ(corner[3], 255);
  EXPECT_EQ((*whole)[4 * (255 * 256 + 1) + 3], 0);
  struct Bad {
    std::uint32_t z, x, y;
  };
  for (const auto& b : {Bad{4, 0, 0}, Bad{0, 1, 0}, Bad{2, 0, 4}, Bad{3, 8, 8}}) {
    EXPECT_FALSE(world_map_tile(*map, b.z, b.x, b.y)) << b.z << "/" << b.x << "/" << b.y;
  }
}

TEST(WorldMap, BorderPixelsAreTheHeightBothNeighboursComputeThere) {
  // Neighbours that agree on their shared control points (heights by world position, one
  // terrain type with noise): a border pixel, drawn from the landblock east (or north) of it,
  // has the height the other side's seamless mesh gives its last column (or row) too.
  MemorySource src;
  auto world = [](std::uint16_t xy) {
    CellLandblock lb;
    lb.id = landblock_record_id(xy);
    for (std::size_t x = 0; x < 9; ++x) {
      for (std::size_t y = 0; y < 9; ++y) {
        const std::size_t wx = (xy >> 8) * 8u + x, wy = (xy & 0xFFu) * 8u + y;
        lb.height[x * 9 + y] = static_cast<std::uint8_t>((wx * 7 + wy * 3) % 200);
        lb.terrain[x * 9 + y] = 1 << 2;
      }
    }
    return kestrine_common::bin::pack(lb).value();
  };
  for (std::uint16_t xy : {0x4040, 0x4140, 0x4041}) src.add(kCell, landblock_record_id(xy), world(xy));
  WorldMapOptions options;
  options.workers = 2;
  auto map = render_world_map(src, kCell, options);
  ASSERT_TRUE(map) << map.error().to_string();
  auto mesh = subdivide_from_sources(src, kCell, 0x4040, WORLD_MAP_SUBDIV, 0, SubdivSettings{.seamless = true});
  ASSERT_TRUE(mesh);
  const std::size_t n = mesh->mesh.grid_size, last = n - 1;
  auto z = [&](std::size_t i, std::size_t j) { return mesh->mesh.positions[3 * (i * n + j) + 2]; };
  for (std::uint32_t k = 0; k < 8; ++k) {
    // East: landblock 0x4140's column 0 is 0x4040's column 8.
    EXPECT_EQ(map->heights[WorldMap::pixel_y(0x4140, k) * WORLD_MAP_SIDE + WorldMap::pixel_x(0x4140, 0)],
              z(last, k * WORLD_MAP_SUBDIV))
        << k;
    // North: landblock 0x4041's row 0 is 0x4040's row 8.
    EXPECT_EQ(map->heights[WorldMap::pixel_y(0x4041, 0) * WORLD_MAP_SIDE + WorldMap::pixel_x(0x4041, k)],
              z(k * WORLD_MAP_SUBDIV, last))
        << k;
  }
  WorldMapOptions bad;
  bad.subdiv = 0;
  auto refused = render_world_map(src, kCell, bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("map subdivision 0"), std::string::npos);
}
