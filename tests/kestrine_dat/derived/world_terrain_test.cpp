/*
 * Checks terrain built from landblocks in a source, from neighbour heights through single
 * subdivided meshes to one grid over several landblocks. The helper world fills a source from
 * formulas of world position, so adjacent landblocks agree on their common border. Single meshes
 * are compared with a direct subdivision of the same records, and the area grid is then compared
 * with those single meshes. The last test covers corners in the wrong order, a missing landblock
 * and a vertex limit.
 */
#include "kestrine_dat/derived/world_terrain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kestrine_common/bin_record.hpp"
#include "memory_source.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::MemorySource;

namespace {

constexpr const char* kCell = "eor/cell";

// Landblocks (x0..x1, y0..y1) whose control points follow their world position, so that
// neighbours agree on the points they share; height bytes and terrain types vary.
MemorySource world(int x0, int x1, int y0, int y1) {
  MemorySource src;
  for (int bx = x0; bx <= x1; ++bx) {
    for (int by = y0; by <= y1; ++by) {
      CellLandblock lb;
      // The landblock's x is the high byte and its y the low byte: 0x11 and 0x20 give 0x1120.
      lb.id = landblock_record_id(static_cast<std::uint16_t>(bx << 8 | by));
      for (int x = 0; x < 9; ++x) {
        for (int y = 0; y < 9; ++y) {
          // A landblock has 9 control points a side but spans 8 cells, so its point 8 is the next
          // one's point 0. For example bx = 0x10, x = 8 and bx = 0x11, x = 0 both give wx = 136,
          // and so the same height and terrain.
          const int wx = bx * 8 + x, wy = by * 8 + y;
          const auto k = static_cast<std::size_t>(x * 9 + y);
          // The sum stays between 30 and 170, so the cast to a byte cannot overflow.
          lb.height[k] = static_cast<std::uint8_t>(100 + 40 * std::sin(wx * 0.31) + 30 * std::cos(wy * 0.23));
          // The terrain type, 0 to 13, sits above the two low bits, which hold the road code.
          lb.terrain[k] = static_cast<std::uint16_t>(((wx + 2 * wy) % 14) << 2 | (wx % 5 == 0 ? 1 : 0));
        }
      }
      src.add(kCell, lb.id, kestrine_common::bin::pack(lb).value());
    }
  }
  return src;
}

// Vertices are stored column by column: i counts eastward, j northward, and rows is the number of
// vertices in a column. The + 2 picks z out of x, y, z.
float z_at(const SubdividedLandblock& m, std::size_t rows, std::size_t i, std::size_t j) {
  return m.positions[3 * (i * rows + j) + 2];
}

}  // namespace

TEST(WorldTerrain, NeighbourEdgesComeFromTheAdjacentLandblocksTheSourcesHold) {
  const auto src = world(0x10, 0x12, 0x20, 0x21);
  const auto lb = [&](int x, int y) { return terrain_of(*fetch_landblock(src, kCell, static_cast<std::uint16_t>(x << 8 | y))); };
  // (0x11, 0x20): east, west and north held; south missing.
  const auto e = neighbour_edges(src, kCell, 0x1120);
  ASSERT_TRUE(e.pos_x && e.neg_x && e.pos_y);
  EXPECT_FALSE(e.neg_y);
  // Column 0 of the eastern neighbour is the shared border, which the landblock already has, so
  // the edge starts at the neighbour's column 1.
  EXPECT_EQ((*e.pos_x)[0][3], lb(0x12, 0x20).heights[1 * 9 + 3]);
  EXPECT_EQ((*e.pos_x)[1][8], lb(0x12, 0x20).heights[2 * 9 + 8]);
  // On the west the shared border is the neighbour's column 8, so the edge holds columns 6 and 7,
  // in rising order rather than nearest first.
  EXPECT_EQ((*e.neg_x)[0][0], lb(0x10, 0x20).heights[6 * 9 + 0]);
  EXPECT_EQ((*e.neg_x)[1][5], lb(0x10, 0x20).heights[7 * 9 + 5]);
  // The northern edge is indexed by x first and then by distance: [4][0] is the neighbour's row 1
  // at x = 4, and [4][1] its row 2.
  EXPECT_EQ((*e.pos_y)[4][0], lb(0x11, 0x21).heights[4 * 9 + 1]);
  EXPECT_EQ((*e.pos_y)[4][1], lb(0x11, 0x21).heights[4 * 9 + 2]);

  // A neighbour that does not read is left out with a warning naming it.
  MemorySource broken = src;
  broken.add(kCell, 0x1021FFFF, Bytes{1, 2, 3});
  std::vector<std::string> warnings;
  const auto e2 = neighbour_edges(broken, kCell, 0x1121, [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_FALSE(e2.neg_x);
  // Landblock 0x1122 to the north is missing as well, yet there is one warning: an absent
  // neighbour is ordinary, an unreadable one is reported.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("0x1021FFFF"), std::string::npos);
}

TEST(WorldTerrain, OneLandblockFromTheSourcesEqualsTheSubdivisionOfItsRecords) {
  const auto src = world(0x10, 0x12, 0x20, 0x21);
  auto one = subdivide_from_sources(src, kCell, 0x1120, 4, 9, SubdivSettings{.seamless = true});
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(one->neighbours, 3);
  const auto t = terrain_of(*fetch_landblock(src, kCell, 0x1120));
  // The subdivision factor, the 9 and the settings must match the call above for the positions to
  // be equal. The id is passed with its low half zero.
  auto direct = subdivide_landblock(t.heights, neighbour_edges(src, kCell, 0x1120), 4, t.terrain_codes, t.road_codes,
                                    0x11200000, 9, SubdivSettings{.seamless = true});
  ASSERT_TRUE(direct);
  EXPECT_EQ(one->mesh.positions, direct->positions);
  // A missing neighbour is tolerated, but a missing landblock is an error.
  EXPECT_TRUE(subdivide_from_sources(src, kCell, 0x3030, 4, 0).error().get<DatError::NotFound>());
}

TEST(WorldTerrain, AnAreaIsOneGridWhoseLandblocksMatchTheirSeamlessMeshes) {
  const auto src = world(0x10, 0x12, 0x20, 0x21);
  constexpr std::uint32_t f = 3;
  // Both corners are included, so 0x1020 to 0x1221 covers 3 landblocks eastward and 2 northward.
  auto area = subdivide_area(src, kCell, 0x1020, 0x1221, f, 5, 1u << 20);
  ASSERT_TRUE(area) << area.error().to_string();
  const std::size_t per = 8 * f;
  // Shared borders count once. With f = 3 a landblock has 24 steps a side, giving 3 * 24 + 1 = 73
  // columns and 2 * 24 + 1 = 49 rows.
  ASSERT_EQ(area->columns, 3 * per + 1);
  ASSERT_EQ(area->rows, 2 * per + 1);
  EXPECT_EQ(area->mesh.vertex_count, area->columns * area->rows);
  EXPECT_EQ(area->mesh.indices.size(), 6u * (area->columns - 1) * (area->rows - 1));
  // Every landblock's own seamless mesh is found in place, its borders included: shared border
  // vertices agree from both sides, so one vertex serves both.
  for (int bx = 0; bx < 3; ++bx) {
    for (int by = 0; by < 2; ++by) {
      const auto xy = static_cast<std::uint16_t>((0x10 + bx) << 8 | (0x20 + by));
      auto one = subdivide_from_sources(src, kCell, xy, f, 5, SubdivSettings{.seamless = true});
      ASSERT_TRUE(one);
      const std::size_t n = one->mesh.grid_size;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          const float a = z_at(one->mesh, n, i, j);
          // Offsets advance by per, not n = per + 1, so the last column of one landblock and the
          // first of the next fall on the same area vertex.
          const float b = z_at(area->mesh, area->rows, bx * per + i, by * per + j);
          // Comparing bytes is stricter than ==, which would let 0.0 and -0.0 pass as equal.
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << std::hex << xy << std::dec << " " << i << "," << j;
        }
      }
    }
  }
  // Positions run on from one landblock to the next; the far corner is 3 x 192 by 2 x 192.
  const std::size_t last = area->mesh.vertex_count - 1;
  EXPECT_EQ(area->mesh.positions[3 * last], 576.0f);
  EXPECT_EQ(area->mesh.positions[3 * last + 1], 384.0f);
  // Normals are unit length everywhere, the borders included.
  for (std::size_t v = 0; v < area->mesh.vertex_count; v += 7) {
    const float* n = &area->mesh.normals[3 * v];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
  }
}

TEST(WorldTerrain, AreaRefusals) {
  const auto src = world(0x10, 0x11, 0x20, 0x20);
  struct Case {
    std::uint16_t from, to;
    std::uint64_t max_vertices;
    const char* says;
  };
  // The first two limits are far above what the areas need, so those cases fail for their own
  // reason. The third needs (2 * 32 + 1) * (32 + 1) = 2145 vertices.
  for (const auto& c : {Case{0x1120, 0x1020, 1u << 20, "east and north"},
                        Case{0x1020, 0x1220, 1u << 20, "0x1220FFFF"},
                        Case{0x1020, 0x1120, 1000, "more than the 1000 allowed"}}) {
    auto r = subdivide_area(src, kCell, c.from, c.to, 4, 0, c.max_vertices);
    ASSERT_TRUE(kestrine_test::fails_saying(r, c.says));
  }
}
