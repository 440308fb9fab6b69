// Terrain subdivision: one landblock's 9 x 9 control points resampled into a denser render
// mesh, smoothed across the borders into the adjacent landblocks where their edges are known,
// with a small deterministic noise, and held within 0.3 m of the bilinear collision surface.
//
// All arithmetic is single precision in a fixed order, so equal inputs give bit-identical
// output on every build (see terrain_subdiv.cpp for how the build keeps it so).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

// Border heights (metres) of the four adjacent landblocks, each absent when not loaded. The
// arrays are in this landblock's control-point coordinates.
struct AdjacentLandblockEdges {
  using Columns = std::array<std::array<float, 9>, 2>;  // [row][y]
  using Rows = std::array<std::array<float, 2>, 9>;     // [x][element]
  std::optional<Columns> pos_x;  // row 0 = x 9, row 1 = x 10 (the eastern neighbour's x 1 and 2)
  std::optional<Columns> neg_x;  // row 0 = x -2, row 1 = x -1 (the western neighbour's x 6 and 7)
  std::optional<Rows> pos_y;     // element 0 = y 9, element 1 = y 10 (the neighbour's y 1 and 2)
  std::optional<Rows> neg_y;     // element 0 = y -2, element 1 = y -1 (the neighbour's y 6 and 7)
};

// A mesh of N x N vertices, N = 8 * factor + 1; vertex (i, j) has index i * N + j, at
// x = i * s, y = j * s (s = 24 / factor metres) local to the landblock.
struct SubdividedLandblock {
  std::vector<float> positions;             // 3 per vertex: x, y, z
  std::vector<float> normals;               // 3 per vertex, unit length
  std::vector<std::uint8_t> terrain_codes;  // of the control point nearest each vertex
  std::vector<std::uint8_t> road_codes;     // likewise
  std::vector<std::uint32_t> indices;       // two triangles per grid square
  std::uint32_t vertex_count = 0;           // N * N
  std::uint32_t grid_size = 0;              // N
  float min_height = 0;
  float max_height = 0;
};

// How a landblock is subdivided beyond its inputs.
struct SubdivSettings {
  // Off: the noise of every vertex is seeded by the landblock id, so two neighbours compute
  // different heights for the vertices they share. On: the vertices on the border take their
  // noise from their world position alone (the world seed without the id), and the last row
  // and column lie at exactly 192 m (control-point coordinate 8), so two neighbours that agree
  // on their shared control points (heights and terrain codes, as the game's landblocks do)
  // give their shared border vertices bit-identical heights. Interior vertices are unchanged.
  bool seamless = false;
};

// The largest subdivision factor whose vertex numbers fit the 32-bit indices.
inline constexpr std::uint32_t MAX_SUBDIV_FACTOR = 8191;

// Subdivides one landblock. `heights`, `terrain_codes` and `road_codes` are x-major (index
// x * 9 + y). `landblock_id` is 0xXXYY0000: its top bytes place the landblock in the world and
// the whole value enters the noise seed. Fails with "subdiv_factor must be >= 1" for factor 0,
// and for factors above MAX_SUBDIV_FACTOR or meshes that cannot be allocated.
Result<SubdividedLandblock> subdivide_landblock(std::span<const float, 81> heights,
                                                const AdjacentLandblockEdges& edges, std::uint32_t subdiv_factor,
                                                std::span<const std::uint8_t, 81> terrain_codes,
                                                std::span<const std::uint8_t, 81> road_codes,
                                                std::uint32_t landblock_id, std::uint64_t seed,
                                                const SubdivSettings& settings = {});

// The same, written into `out`, whose buffers are reused: a viewer that subdivides landblock
// after landblock at one factor allocates nothing once they have grown. On failure `out` is
// left empty.
Result<void> subdivide_landblock_into(SubdividedLandblock& out, std::span<const float, 81> heights,
                                      const AdjacentLandblockEdges& edges, std::uint32_t subdiv_factor,
                                      std::span<const std::uint8_t, 81> terrain_codes,
                                      std::span<const std::uint8_t, 81> road_codes, std::uint32_t landblock_id,
                                      std::uint64_t seed, const SubdivSettings& settings = {});

// Unit vertex normals of a grid of nx x ny vertices (vertex (i, j) at index i * ny + j, three
// floats each, z the height) spaced `spacing` metres apart: central differences of the heights,
// one-sided at the border. `normals` holds 3 * nx * ny floats.
void grid_normals(std::span<const float> positions, std::size_t nx, std::size_t ny, float spacing,
                  std::span<float> normals);
// The triangles of such a grid, two per square, into 6 * (nx - 1) * (ny - 1) indices.
void grid_indices(std::size_t nx, std::size_t ny, std::span<std::uint32_t> indices);

// Value noise on a 2 m lattice at world position (x, y) metres, scaled and clamped to
// [-0.3, 0.3]. A scale of zero or below (or NaN) gives exactly 0.
float noise_displacement_m(std::uint64_t seed, float x, float y, float scale);

// The noise scale of a terrain code: 1.0 for stone, 0.3 for snow, 0 for water and for codes
// of 32 and above.
float terrain_noise_scale(std::uint32_t terrain_code);

}  // namespace kestrine_dat
