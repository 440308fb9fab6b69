// Terrain straight from the sources: a landblock's control points with the edges of the
// neighbours the sources hold, one landblock subdivided, and a rectangle of landblocks
// subdivided into one mesh whose shared borders are single vertices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/landblock.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/terrain_subdiv.hpp"

namespace kestrine_dat {

// Heights in metres (the height bytes x 2.0) and the terrain and road codes of the 81 control
// points, x-major (index x * 9 + y).
struct LandblockTerrain {
  std::array<float, 81> heights{};
  std::array<std::uint8_t, 81> terrain_codes{};
  std::array<std::uint8_t, 81> road_codes{};
};
LandblockTerrain terrain_of(const CellLandblock& lb);

// The id of the record of landblock 0xXXYY: 0xXXYYFFFF.
constexpr std::uint32_t landblock_record_id(std::uint16_t xy) { return std::uint32_t{xy} << 16 | 0xFFFFu; }

// The landblock record 0xXXYYFFFF of namespace `ns`: NotFound when no source holds it, the
// parser's error (naming the record) when it does not read.
Result<CellLandblock> fetch_landblock(const ResourceSource& sources, std::string_view ns, std::uint16_t xy);

// Told about a neighbour that the sources hold but that does not read; its edge is left out.
using TerrainWarning = std::function<void(const std::string&)>;

// The edges of the four adjacent landblocks the sources hold (a neighbour outside the 256 x 256
// grid or missing leaves its edge out).
AdjacentLandblockEdges neighbour_edges(const ResourceSource& sources, std::string_view ns, std::uint16_t xy,
                                       const TerrainWarning& warn = {});

struct LandblockMesh {
  SubdividedLandblock mesh;
  int neighbours = 0;  // how many of the four edges the sources held
};

// Landblock 0xXXYY of the sources subdivided, with its neighbours' edges.
Result<LandblockMesh> subdivide_from_sources(const ResourceSource& sources, std::string_view ns, std::uint16_t xy,
                                             std::uint32_t subdiv_factor, std::uint64_t seed,
                                             const SubdivSettings& settings = {}, const TerrainWarning& warn = {});

// Landblocks (x0..x1, y0..y1), both ends included, as one mesh: the landblocks subdivided
// seamlessly and laid side by side, each vertex of a shared border stored once. The grid is
// nx = 8 * factor * (x1 - x0 + 1) + 1 by ny likewise; vertex (i, j) has index i * ny + j, at
// metres from the origin of landblock (x0, y0); `grid_size` holds nx. Normals are computed over
// the whole grid, so they too are continuous across the borders. Fails naming the first
// landblock of the rectangle the sources lack, and when the mesh has more than `max_vertices`.
struct AreaMesh {
  SubdividedLandblock mesh;
  std::uint32_t columns = 0;  // nx: vertices along x
  std::uint32_t rows = 0;     // ny: vertices along y
};
Result<AreaMesh> subdivide_area(const ResourceSource& sources, std::string_view ns, std::uint16_t from,
                                std::uint16_t to, std::uint32_t subdiv_factor, std::uint64_t seed,
                                std::uint64_t max_vertices, const TerrainWarning& warn = {});

}  // namespace kestrine_dat
