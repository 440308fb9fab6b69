/*
 * Exercises the subdivision of a 9 x 9 grid of control heights into a finer terrain mesh. Input
 * gathers the arguments of one call and run() makes it; the tests then compare the mesh with
 * sizes, with an independent bilinear surface, or bit for bit with another mesh. The central rule
 * is that smoothing and noise may move a vertex at most 0.3 from the bilinear surface, whatever
 * the neighbours' edges hold. World builds adjoining landblocks from one height function, so that
 * the heights along a shared border can be compared.
 */
#include "kestrine_dat/terrain_subdiv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

using namespace kestrine_dat;

namespace {

using Grid = std::array<float, 81>;
using Codes = std::array<std::uint8_t, 81>;

// The landblock's x number is in the top byte and its y number in the next, the packing
// World::landblock uses; the low 16 bits are zero.
constexpr std::uint32_t kId = 0xA9B40000;

// The defaults describe a valid call: level ground at 0, no neighbours, and factor 4, which gives
// a 33 x 33 mesh. Tests change only the fields they are about.
struct Input {
  Grid heights{};
  Codes terrain{};
  Codes road{};
  AdjacentLandblockEdges edges;
  std::uint32_t factor = 4;
  std::uint32_t id = kId;
  std::uint64_t seed = 0xC0FFEE;

  static Input flat(float h, std::uint8_t code) {
    Input in;
    in.heights.fill(h);
    in.terrain.fill(code);
    return in;
  }
  // A failed call is recorded without stopping the test, and an empty mesh is returned. Loops over
  // vertex_count then do nothing, but code that indexes the mesh directly needs its own fatal
  // check first.
  [[nodiscard]] SubdividedLandblock run() const {
    auto r = subdivide_landblock(heights, edges, factor, terrain, road, id, seed);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : SubdividedLandblock{};
  }
};

// Vertices are stored with j (along y) running fastest and three floats each, so z is the third
// float of vertex i * grid_size + j.
float z_of(const SubdividedLandblock& m, std::size_t i, std::size_t j) { return m.positions[3 * (i * m.grid_size + j) + 2]; }

// The collision surface computed independently, in double precision.
double bilinear(const Grid& h, double ux, double uy) {
  ux = std::clamp(ux, 0.0, 8.0);
  uy = std::clamp(uy, 0.0, 8.0);
  // Capping the cell at 7 keeps the far border on the grid: ux = 8 gives cell 7 with fraction 1,
  // which puts the whole weight on point 8. Cell 8 would make at() read a point 9.
  const int cx = std::min(static_cast<int>(ux), 7);
  const int cy = std::min(static_cast<int>(uy), 7);
  const double fx = ux - cx;
  const double fy = uy - cy;
  auto at = [&](int x, int y) { return static_cast<double>(h[static_cast<std::size_t>(x * 9 + y)]); };
  return at(cx, cy) * (1 - fx) * (1 - fy) + at(cx + 1, cy) * fx * (1 - fy) + at(cx, cy + 1) * (1 - fx) * fy +
         at(cx + 1, cy + 1) * fx * fy;
}

// Compares memory rather than values, so 0.0 and -0.0 count as different. Sizes are compared
// first, which keeps memcmp within both arrays.
bool same_bits(const SubdividedLandblock& a, const SubdividedLandblock& b) {
  auto eq = [](const auto& x, const auto& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
  };
  return eq(a.positions, b.positions) && eq(a.normals, b.normals) && eq(a.indices, b.indices) &&
         eq(a.terrain_codes, b.terrain_codes) && eq(a.road_codes, b.road_codes) &&
         std::memcmp(&a.min_height, &b.min_height, 4) == 0 && std::memcmp(&a.max_height, &b.max_height, 4) == 0;
}

// The seed decides everything, including which neighbours exist. Draws come from one generator in
// a fixed order, so adding or moving one changes the values drawn after it for every seed. The
// factor is left at its default.
Input random_input(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> height(0.0f, 500.0f);
  Input in;
  for (auto& h : in.heights) h = height(rng);
  // The range 0 to 31 mixes noisy ground with codes whose noise scale is zero.
  for (auto& c : in.terrain) c = static_cast<std::uint8_t>(rng() % 32);
  for (auto& c : in.road) c = static_cast<std::uint8_t>(rng() % 4);
  auto cols = [&] {
    AdjacentLandblockEdges::Columns c;
    for (auto& row : c) for (auto& v : row) v = height(rng);
    return c;
  };
  // Rows are indexed by position along the border first and by distance second, the reverse of
  // Columns.
  auto rows = [&] {
    AdjacentLandblockEdges::Rows r;
    for (auto& row : r) for (auto& v : row) v = height(rng);
    return r;
  };
  if (rng() % 2) in.edges.pos_x = cols();
  if (rng() % 2) in.edges.neg_x = cols();
  if (rng() % 2) in.edges.pos_y = rows();
  if (rng() % 2) in.edges.neg_y = rows();
  in.seed = rng();
  in.id = static_cast<std::uint32_t>(rng()) & 0xFFFF0000u;
  return in;
}

}  // namespace

TEST(SubdivideLandblock, RejectsFactorZeroAndFactorsBeyondThirtyTwoBitIndices) {
  Input in = Input::flat(1, 0);
  in.factor = 0;
  auto r = subdivide_landblock(in.heights, in.edges, 0, in.terrain, in.road, kId, 0);
  ASSERT_FALSE(r);
  // get returns something that tests false for another kind of error, so this check must come
  // before the dereference below.
  ASSERT_TRUE(r.error().get<DatError::Other>());
  EXPECT_EQ(r.error().get<DatError::Other>()->message, "subdiv_factor must be >= 1");
  r = subdivide_landblock(in.heights, in.edges, MAX_SUBDIV_FACTOR + 1, in.terrain, in.road, kId, 0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("too large"), std::string::npos);
}

TEST(SubdivideLandblock, SizesFollowTheFactor) {
  for (std::uint32_t f : {1u, 2u, 4u, 8u}) {
    Input in = Input::flat(3, 16);
    in.factor = f;
    const auto m = in.run();
    // Eight cells cut into f steps need one more vertex to close the last step: f = 4 gives 33.
    const std::size_t n = 8 * f + 1;
    EXPECT_EQ(m.grid_size, n);
    EXPECT_EQ(m.vertex_count, n * n);
    EXPECT_EQ(m.positions.size(), 3 * n * n);
    EXPECT_EQ(m.normals.size(), 3 * n * n);
    EXPECT_EQ(m.terrain_codes.size(), n * n);
    EXPECT_EQ(m.road_codes.size(), n * n);
    // Each of the (n - 1) * (n - 1) squares is two triangles, hence six indices.
    EXPECT_EQ(m.indices.size(), 6 * (n - 1) * (n - 1));
    EXPECT_TRUE(std::all_of(m.indices.begin(), m.indices.end(), [&](auto i) { return i < n * n; }));
    // The last vertex sits on the far corner.
    EXPECT_EQ(m.positions[3 * (n * n - 1)], 192.0f);
    EXPECT_EQ(m.positions[3 * (n * n - 1) + 1], 192.0f);
  }
  // The same sizes as plain numbers for the default factor 4: 33 * 33 = 1089 vertices, 3 * 1089 =
  // 3267 floats and 6 * 32 * 32 = 6144 indices.
  Input in = Input::flat(3, 16);
  const auto m = in.run();
  EXPECT_EQ(m.vertex_count, 1089u);
  EXPECT_EQ(m.positions.size(), 3267u);
  EXPECT_EQ(m.indices.size(), 6144u);
}

TEST(SubdivideLandblock, FactorOneReproducesTheControlPointsExactly) {
  Input in = random_input(7);
  in.factor = 1;
  in.terrain.fill(0);  // noise is off at factor 1 whatever the code
  const auto m = in.run();
  ASSERT_EQ(m.grid_size, 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    // No tolerance here: at a control point the mesh must return the stored height itself, even
    // where a random neighbour edge is present.
    for (std::size_t j = 0; j < 9; ++j) EXPECT_EQ(z_of(m, i, j), in.heights[i * 9 + j]) << i << "," << j;
  }
  EXPECT_EQ(m.min_height, *std::min_element(in.heights.begin(), in.heights.end()));
  EXPECT_EQ(m.max_height, *std::max_element(in.heights.begin(), in.heights.end()));
  // In the first square, vertices 0 and 1 lie at i = 0, and 9 and 10 at i = 1. The two triangles
  // share the diagonal from 0 to 10 and both turn clockwise seen from above.
  const std::vector<std::uint32_t> first(m.indices.begin(), m.indices.begin() + 6);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{1, 10, 0, 10, 9, 0}));
}

TEST(SubdivideLandblock, FlatWaterStaysExactlyFlatWithUpwardNormals) {
  for (float h : {5.0f, 50.0f}) {
    const auto m = Input::flat(h, 16).run();
    for (std::size_t v = 0; v < m.vertex_count; ++v) {
      EXPECT_NEAR(m.positions[3 * v + 2], h, 1e-5f);
      EXPECT_EQ(m.normals[3 * v], 0.0f);
      EXPECT_EQ(m.normals[3 * v + 1], 0.0f);
      EXPECT_EQ(m.normals[3 * v + 2], 1.0f);
    }
    EXPECT_EQ(m.min_height, h);
    EXPECT_EQ(m.max_height, h);
  }
}

TEST(SubdivideLandblock, EveryZeroScaleCodeAddsNoNoise) {
  for (std::uint8_t code = 0; code < 40; ++code) {
    // Code 21 is the noisy exception between the silent ones. Codes from 32 up lie beyond the
    // range random_input draws from and must be silent too.
    const bool silent = (code >= 16 && code <= 20) || code == 22 || code == 23 || code >= 32;
    EXPECT_EQ(terrain_noise_scale(code) == 0.0f, silent) << int(code);
    if (!silent) continue;
    const auto m = Input::flat(50, code).run();
    EXPECT_EQ(m.min_height, 50.0f) << int(code);
    EXPECT_EQ(m.max_height, 50.0f) << int(code);
  }
  EXPECT_EQ(terrain_noise_scale(0), 1.0f);
  EXPECT_EQ(terrain_noise_scale(15), 0.3f);
}

TEST(SubdivideLandblock, NeighbourEdgesPullTheSmoothHeightButTheBandHolds) {
  struct Case {
    const char* side;
    // At factor 4, index 30 is control point 30 / 4 = 7.5 and index 2 is 0.5; the borders are at 0
    // and 32.
    std::size_t i, j;       // a vertex half a control point from that border
    std::size_t bi, bj;     // the vertex on the border itself
  };
  for (auto c : {Case{"pos_x", 30, 16, 32, 16}, Case{"neg_x", 2, 16, 0, 16}, Case{"pos_y", 16, 30, 16, 32},
                 Case{"neg_y", 16, 2, 16, 0}}) {
    // Code 16 has no noise, so any departure from 10 comes from the neighbour. Weights of -1/16,
    // 9/16, 9/16 and -1/16 on 10, 10, 10 and 50 give the 7.5 named below, and the band lifts that
    // to 10 - 0.3 = 9.7.
    Input in = Input::flat(10, 16);
    AdjacentLandblockEdges::Columns cols;
    for (auto& row : cols) row.fill(50);
    AdjacentLandblockEdges::Rows rows;
    for (auto& row : rows) row.fill(50);
    const std::string side = c.side;
    if (side == "pos_x") in.edges.pos_x = cols;
    if (side == "neg_x") in.edges.neg_x = cols;
    if (side == "pos_y") in.edges.pos_y = rows;
    if (side == "neg_y") in.edges.neg_y = rows;
    const auto m = in.run();
    // The smooth height there is 7.5; the mesh stops 0.3 below the collision height.
    EXPECT_NEAR(z_of(m, c.i, c.j), 9.7f, 0.05f) << side;
    EXPECT_NEAR(z_of(m, c.bi, c.bj), 10.0f, 0.1f) << side;
  }
  const auto alone = Input::flat(10, 16).run();
  for (std::size_t v = 0; v < alone.vertex_count; ++v) EXPECT_NEAR(alone.positions[3 * v + 2], 10.0f, 0.001f);
}

TEST(SubdivideLandblock, AbsentNeighboursReadTheGridReflectedAboutItsBorder) {
  // A missing neighbour reads x = -1 as 1, 9 as 7, 10 as 6 (and likewise in y): giving those
  // rows as the neighbours' edges must change nothing.
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    Input in = random_input(seed);
    // random_input may have added neighbours, and this test needs a mesh built without them.
    in.edges = {};
    in.factor = 3;
    const auto h = [&](int x, int y) { return in.heights[static_cast<std::size_t>(x * 9 + y)]; };
    Input mirrored = in;
    AdjacentLandblockEdges::Columns px, nx;
    AdjacentLandblockEdges::Rows py, ny;
    for (int k = 0; k < 9; ++k) {
      const auto u = static_cast<std::size_t>(k);
      px[0][u] = h(7, k);
      px[1][u] = h(6, k);
      // On the negative sides the outer line comes first: index 0 is point -2 and index 1 is point
      // -1. On the positive sides index 0 is point 9, the nearer one.
      nx[0][u] = h(2, k);
      nx[1][u] = h(1, k);
      py[u] = {h(k, 7), h(k, 6)};
      ny[u] = {h(k, 2), h(k, 1)};
    }
    mirrored.edges = {px, nx, py, ny};
    EXPECT_TRUE(same_bits(in.run(), mirrored.run())) << seed;
    // A neighbour that differs from the reflection does change the mesh.
    (*mirrored.edges.pos_x)[0].fill(-1e4f);
    EXPECT_FALSE(same_bits(in.run(), mirrored.run())) << seed;
  }
}

TEST(SubdivideLandblock, RandomHeightsStayWithinTheBandAroundTheCollisionSurface) {
  for (std::uint64_t seed = 10; seed < 16; ++seed) {
    Input in = random_input(seed);
    // Seeds 10 to 15 give factors 2, 3, 4, 5, 6 and 2, so steps such as 1/3 that have no exact
    // binary form are covered.
    in.factor = static_cast<std::uint32_t>(2 + seed % 5);
    const auto m = in.run();
    const double step = 1.0 / in.factor;
    float lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i < m.grid_size; ++i) {
      for (std::size_t j = 0; j < m.grid_size; ++j) {
        const float z = z_of(m, i, j);
        // The extra 2e-4 allows for single-precision rounding at heights up to 500.
        ASSERT_LE(std::fabs(z - bilinear(in.heights, i * step, j * step)), 0.3 + 2e-4) << i << "," << j;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
        const float* nrm = &m.normals[3 * (i * m.grid_size + j)];
        ASSERT_NEAR(std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]), 1.0f, 1e-5f);
      }
    }
    // The stored extremes must be those of the finished vertices, after smoothing, noise and the
    // band, and not those of the control points.
    EXPECT_EQ(m.min_height, lo);
    EXPECT_EQ(m.max_height, hi);
  }
}

TEST(SubdivideLandblock, EqualInputsGiveBitIdenticalMeshes) {
  for (std::uint64_t seed : {21u, 22u}) {
    const Input in = random_input(seed);
    EXPECT_TRUE(same_bits(in.run(), in.run()));
  }
}

// A mesh written into reused buffers, grown or shrunk from another factor's, is the fresh one.
TEST(SubdivideLandblock, ReusedBuffersGiveTheFreshMesh) {
  SubdividedLandblock reused;
  // The order shrinks the buffers twice and then grows them again, so stale contents or a stale
  // size from the previous mesh would show.
  for (std::uint32_t factor : {8u, 4u, 1u, 4u}) {
    Input in = random_input(30 + factor);
    in.factor = factor;
    ASSERT_TRUE(subdivide_landblock_into(reused, in.heights, in.edges, factor, in.terrain, in.road, in.id, in.seed));
    EXPECT_TRUE(same_bits(reused, in.run())) << factor;
  }
  const Input in = random_input(40);
  // A refused factor must leave the output empty, not holding the last good mesh.
  EXPECT_FALSE(subdivide_landblock_into(reused, in.heights, in.edges, 0, in.terrain, in.road, in.id, in.seed));
  EXPECT_EQ(reused.vertex_count, 0u);
  EXPECT_TRUE(reused.positions.empty());
}

TEST(SubdivideLandblock, CodesComeFromTheNearestControlPointRoundingHalvesUp) {
  Input in = Input::flat(0, 0);
  in.factor = 2;
  for (std::size_t k = 0; k < 81; ++k) {
    // Each point's code is its own index, so a vertex's code tells which control point it was
    // taken from. Values up to 80 also show that codes are passed on unchanged.
    in.terrain[k] = static_cast<std::uint8_t>(k);
    in.road[k] = static_cast<std::uint8_t>(k % 4);
  }
  const auto m = in.run();
  for (std::size_t i = 0; i < m.grid_size; ++i) {
    for (std::size_t j = 0; j < m.grid_size; ++j) {
      // At factor 2, i = 1 sits at 0.5 and takes point 1, i = 2 sits on point 1, and i = 3 at 1.5
      // takes point 2. The last index, 16, gives 17 / 2 = 8 and stays on the grid.
      const std::size_t k = (i + 1) / 2 * 9 + (j + 1) / 2;  // half a point rounds away from zero
      EXPECT_EQ(m.terrain_codes[i * m.grid_size + j], k);
      EXPECT_EQ(m.road_codes[i * m.grid_size + j], k % 4);
    }
  }
}

TEST(SubdivideLandblock, NoiseAmplitudeFollowsTheGroundKind) {
  auto largest = [](const SubdividedLandblock& m) {
    float a = 0;
    for (std::size_t v = 0; v < m.vertex_count; ++v) a = std::max(a, std::fabs(m.positions[3 * v + 2]));
    return a;
  };
  // On level ground at height 0 a vertex's z is the noise displacement itself, so the band and the
  // amplitude can be read straight from the mesh.
  const auto stone = Input::flat(0, 0).run();
  float above = 0, below = 0;
  for (std::size_t v = 0; v < stone.vertex_count; ++v) {
    const float z = stone.positions[3 * v + 2];
    EXPECT_LE(std::fabs(z), 0.30001f);
    above = std::max(above, z);
    below = std::min(below, z);
  }
  EXPECT_GT(above, 0.05f);
  EXPECT_LT(below, -0.05f);
  const float snow = largest(Input::flat(0, 15).run());
  // Both meshes share the seed and id, so they should differ only by the noise scale, 0.3 for code
  // 15 against 1 for code 0.
  EXPECT_NEAR(snow, 0.3f * largest(stone), 0.05f * largest(stone));
}

TEST(NoiseDisplacement, ScaleZeroIsSilentAndTheBandHolds) {
  EXPECT_EQ(noise_displacement_m(42, 100, 200, 0), 0.0f);
  EXPECT_EQ(noise_displacement_m(42, 100, 200, -1), 0.0f);
  // A NaN scale must count as silent rather than spread into the height.
  EXPECT_EQ(noise_displacement_m(42, 100, 200, NAN), 0.0f);
  // A scale above 1 must not widen the band.
  const float v = noise_displacement_m(42, 123, 456, 10);
  EXPECT_LE(std::fabs(v), 0.30001f);
  // Seed 0 at the origin hashes to zero everywhere that counts: the corner value is -1.
  EXPECT_EQ(noise_displacement_m(0, 0, 0, 1), -0.3f);
  // Far, huge and undefined positions still give a displacement in the band.
  for (float x : {-1e30f, -1e9f, -0.5f, 1e9f, 1e30f, INFINITY, -INFINITY, NAN}) {
    const float d = noise_displacement_m(7, x, 3.0f, 1.0f);
    // A NaN displacement fails this, because a comparison with NaN is false.
    EXPECT_TRUE(std::fabs(d) <= 0.3f) << x << " -> " << d;
  }
}

namespace {

// A world whose control points are a function of their world position (heights and codes), so
// that neighbouring landblocks agree on the points they share, as the game's do. Landblock
// (bx, by) is built with the edges of all four neighbours.
struct World {
  static float height(int wx, int wy) {
    return 60.0f + 25.0f * std::sin(static_cast<float>(wx) * 0.37f) + 18.0f * std::cos(static_cast<float>(wy) * 0.29f);
  }
  // For the non-negative positions used here the codes are 0 to 15, which are all noisy ground, so
  // noise that differed across a border would show.
  static std::uint8_t code(int wx, int wy) { return static_cast<std::uint8_t>((wx * 3 + wy * 5) % 16); }

  std::uint32_t factor;
  std::uint64_t seed;
  bool seamless;

  [[nodiscard]] SubdividedLandblock landblock(int bx, int by) const {
    Grid h{};
    Codes terrain{}, road{};
    for (int x = 0; x < 9; ++x) {
      for (int y = 0; y < 9; ++y) {
        // Landblocks are 8 points apart but hold 9, so point 8 of one is point 0 of the next and
        // both compute the same height there.
        h[static_cast<std::size_t>(x * 9 + y)] = height(bx * 8 + x, by * 8 + y);
        terrain[static_cast<std::size_t>(x * 9 + y)] = code(bx * 8 + x, by * 8 + y);
      }
    }
    AdjacentLandblockEdges e;
    // The optionals must hold a value before the loop below writes through them.
    e.pos_x.emplace();
    e.neg_x.emplace();
    e.pos_y.emplace();
    e.neg_y.emplace();
    for (std::size_t r = 0; r < 2; ++r) {
      // r = 0 and 1 stand for points 9 and 10 on the positive sides and for -2 and -1 on the
      // negative sides.
      for (int k = 0; k < 9; ++k) {
        (*e.pos_x)[r][static_cast<std::size_t>(k)] = height(bx * 8 + 9 + static_cast<int>(r), by * 8 + k);
        (*e.neg_x)[r][static_cast<std::size_t>(k)] = height(bx * 8 - 2 + static_cast<int>(r), by * 8 + k);
        (*e.pos_y)[static_cast<std::size_t>(k)][r] = height(bx * 8 + k, by * 8 + 9 + static_cast<int>(r));
        (*e.neg_y)[static_cast<std::size_t>(k)][r] = height(bx * 8 + k, by * 8 - 2 + static_cast<int>(r));
      }
    }
    const auto id = static_cast<std::uint32_t>(bx) << 24 | static_cast<std::uint32_t>(by) << 16;
    auto m = subdivide_landblock(h, e, factor, terrain, road, id, seed, SubdivSettings{.seamless = seamless});
    EXPECT_TRUE(m) << m.error().to_string();
    return m ? std::move(*m) : SubdividedLandblock{};
  }
};

// How many vertices of the shared border differ between landblock (bx, by) and its eastern
// (along x) or northern (along y) neighbour, comparing heights bit for bit.
std::size_t border_mismatches(const World& w, int bx, int by, bool east) {
  const auto a = w.landblock(bx, by);
  const auto b = w.landblock(east ? bx + 1 : bx, east ? by : by + 1);
  const std::size_t n = a.grid_size;
  std::size_t differ = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // The eastern border is a's last i against b's first; the northern one is the same along j.
    const float za = east ? z_of(a, n - 1, k) : z_of(a, k, n - 1);
    const float zb = east ? z_of(b, 0, k) : z_of(b, k, 0);
    if (std::memcmp(&za, &zb, sizeof za) != 0) ++differ;
  }
  return differ;
}

}  // namespace

TEST(SubdivideLandblock, SeamlessNeighboursShareTheirBorderHeightsExactly) {
  // Factors whose last row misses 192 m (21, 37) or control point 8 (41) by a rounding included.
  struct Case {
    std::uint32_t factor;
    std::uint64_t seed;
  };
  for (const Case c : {Case{2, 0}, Case{4, 0xC0FFEE}, Case{21, 7}, Case{37, 1}, Case{41, 99}}) {
    const World seamless{c.factor, c.seed, true};
    for (const bool east : {true, false}) {
      EXPECT_EQ(border_mismatches(seamless, 0xA9, 0xB4, east), 0u) << "factor " << c.factor << (east ? " east" : " north");
      // Here x number 0 reads points at negative world positions, and the northern neighbour has y
      // number 0xFF, the largest that fits its byte of the id.
      EXPECT_EQ(border_mismatches(seamless, 0x00, 0xFE, east), 0u) << "factor " << c.factor << (east ? " east" : " north");
    }
  }
  // Without the setting, each landblock seeds its own noise: the border disagrees.
  const World plain{4, 0xC0FFEE, false};
  EXPECT_GT(border_mismatches(plain, 0xA9, 0xB4, true), 0u);
  EXPECT_GT(border_mismatches(plain, 0xA9, 0xB4, false), 0u);
}

TEST(SubdivideLandblock, SeamlessChangesOnlyTheBorderAndDefaultsToOff) {
  for (std::uint64_t s = 1; s <= 4; ++s) {
    Input in = random_input(s);
    const auto plain = in.run();
    auto defaulted = subdivide_landblock(in.heights, in.edges, in.factor, in.terrain, in.road, in.id, in.seed, {});
    ASSERT_TRUE(defaulted);
    EXPECT_TRUE(same_bits(plain, *defaulted));
    auto seamless = subdivide_landblock(in.heights, in.edges, in.factor, in.terrain, in.road, in.id, in.seed,
                                        SubdivSettings{.seamless = true});
    ASSERT_TRUE(seamless);
    const std::size_t n = plain.grid_size;
    std::size_t border_changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const bool border = i == 0 || j == 0 || i == n - 1 || j == n - 1;
        const float a = z_of(plain, i, j), b = z_of(*seamless, i, j);
        if (!border) {
          // Inside the border the setting must not alter a single bit of the height, so a
          // landblock can be built either way without its interior moving.
          EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << "," << j;
        } else if (a != b) {
          ++border_changed;
        }
      }
    }
    // Random codes include noisy ground on the border: its noise now comes from elsewhere.
    EXPECT_GT(border_changed, 0u);
  }
}
