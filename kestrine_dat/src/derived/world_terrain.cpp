/*
 * Reads landblocks from the sources and builds subdivided terrain meshes from them, for one
 * landblock or for a rectangle of them. subdivide_from_sources fetches a landblock, collects
 * strips of height from its four neighbours and passes both to the subdivision. subdivide_area
 * repeats this for each landblock in the rectangle, copies the results into one grid with shared
 * borders and then computes normals and indices for the whole. Grids are stored with x as the
 * outer index and y as the inner one throughout.
 */
#include "kestrine_dat/derived/world_terrain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

namespace kestrine_dat {

// Heights are stored as bytes in steps of 2, so 100 becomes 200.0 and the highest possible value
// is 510.
LandblockTerrain terrain_of(const CellLandblock& lb) {
  LandblockTerrain t;
  for (std::size_t k = 0; k < CellLandblock::POINTS; ++k) {
    t.heights[k] = static_cast<float>(lb.height[k]) * 2.0f;
    t.terrain_codes[k] = CellLandblock::terrain_type(lb.terrain[k]);
    t.road_codes[k] = CellLandblock::road(lb.terrain[k]);
  }
  return t;
}

// Fetch errors are handed on unchanged, because callers test for NotFound to tell a gap from a
// landblock that can't be read.
Result<CellLandblock> fetch_landblock(const ResourceSource& sources, std::string_view ns, std::uint16_t xy) {
  const std::uint32_t id = landblock_record_id(xy);
  auto bytes = sources.get_file_by_key(ResourceKey{std::string(ns), id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto lb = CellLandblock::unpack(*bytes);
  if (!lb) return std::unexpected(std::move(lb.error()));
  return lb;
}

// The high byte of xy is the x coordinate and the low byte is y. A neighbour that is off the map,
// absent or unreadable leaves its edge empty rather than failing the call.
AdjacentLandblockEdges neighbour_edges(const ResourceSource& sources, std::string_view ns, std::uint16_t xy,
                                       const TerrainWarning& warn) {
  const int bx = xy >> 8;
  const int by = xy & 0xFF;
  auto neighbour = [&](int dx, int dy) -> std::optional<std::array<float, 81>> {
    const int x = bx + dx, y = by + dy;
    // Must come before the packing below: x = -1 with y = 5 would otherwise be cast to 0xFF05, a
    // landblock at the opposite side of the map.
    if (x < 0 || x > 255 || y < 0 || y > 255) return std::nullopt;
    const auto nxy = static_cast<std::uint16_t>(x << 8 | y);
    auto lb = fetch_landblock(sources, ns, nxy);
    if (!lb) {
      // A missing neighbour is not worth a warning. The callback may be empty, so it is tested
      // before use.
      if (!lb.error().get<DatError::NotFound>() && warn) {
        warn(fmt::format("neighbour landblock 0x{:08X}: {}; subdividing without that edge", landblock_record_id(nxy),
                         lb.error().to_string()));
      }
      return std::nullopt;
    }
    return terrain_of(*lb).heights;
  };
  AdjacentLandblockEdges e;
  auto h = [](const std::array<float, 81>& g, std::size_t x, std::size_t y) { return g[x * 9 + y]; };
  // Row 0 of this neighbour is the border both landblocks share, so the strip takes the next two,
  // rows 1 and 2, nearest first.
  if (auto g = neighbour(1, 0)) {
    e.pos_x.emplace();
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t y = 0; y < 9; ++y) (*e.pos_x)[r][y] = h(*g, 1 + r, y);
  }
  // Here the shared border is the neighbour's row 8, so the strip is rows 6 and 7, with the nearer
  // one last.
  if (auto g = neighbour(-1, 0)) {
    e.neg_x.emplace();
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t y = 0; y < 9; ++y) (*e.neg_x)[r][y] = h(*g, 6 + r, y);
  }
  // The y strips are indexed [x][k], nine by two, where the x strips are two by nine.
  if (auto g = neighbour(0, 1)) {
    e.pos_y.emplace();
    for (std::size_t x = 0; x < 9; ++x)
      for (std::size_t k = 0; k < 2; ++k) (*e.pos_y)[x][k] = h(*g, x, 1 + k);
  }
  if (auto g = neighbour(0, -1)) {
    e.neg_y.emplace();
    for (std::size_t x = 0; x < 9; ++x)
      for (std::size_t k = 0; k < 2; ++k) (*e.neg_y)[x][k] = h(*g, x, 6 + k);
  }
  return e;
}

Result<LandblockMesh> subdivide_from_sources(const ResourceSource& sources, std::string_view ns, std::uint16_t xy,
                                             std::uint32_t subdiv_factor, std::uint64_t seed,
                                             const SubdivSettings& settings, const TerrainWarning& warn) {
  auto lb = fetch_landblock(sources, ns, xy);
  if (!lb) return std::unexpected(std::move(lb.error()));
  const auto t = terrain_of(*lb);
  const auto edges = neighbour_edges(sources, ns, xy, warn);
  LandblockMesh out;
  // Counts the edges that were found, from 0 to 4, so a caller can tell when the mesh was made
  // without some of them.
  out.neighbours = edges.pos_x.has_value() + edges.neg_x.has_value() + edges.pos_y.has_value() +
                   edges.neg_y.has_value();
  auto mesh = subdivide_landblock(t.heights, edges, subdiv_factor, t.terrain_codes, t.road_codes,
                                  std::uint32_t{xy} << 16, seed, settings);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  out.mesh = std::move(*mesh);
  return out;
}

// Both corners are inclusive, so equal corners give an area of one landblock.
Result<AreaMesh> subdivide_area(const ResourceSource& sources, std::string_view ns, std::uint16_t from,
                                std::uint16_t to, std::uint32_t subdiv_factor, std::uint64_t seed,
                                std::uint64_t max_vertices, const TerrainWarning& warn) {
  const std::uint32_t x0 = from >> 8, y0 = from & 0xFFu, x1 = to >> 8, y1 = to & 0xFFu;
  if (x1 < x0 || y1 < y0) {
    return std::unexpected(DatError::other(fmt::format(
        "area 0x{:04X}-0x{:04X}: the second corner must be east and north of the first (0xXXYY with XX and YY "
        "each at least the first's)",
        from, to)));
  }
  if (subdiv_factor == 0) return std::unexpected(DatError::other("subdiv_factor must be >= 1"));
  const std::uint64_t per = 8ull * subdiv_factor;
  // Adjoining landblocks share their border vertices, which are counted once: two landblocks at
  // factor 4 need 2 * 32 + 1 = 65 columns, not 66.
  const std::uint64_t nx = per * (x1 - x0 + 1) + 1;
  const std::uint64_t ny = per * (y1 - y0 + 1) + 1;
  // Besides the caller's limit, the count has to fit the 32-bit vertex_count.
  if (nx * ny > max_vertices || nx * ny > 0xFFFFFFFFull) {
    return std::unexpected(DatError::other(fmt::format(
        "area 0x{:04X}-0x{:04X} at factor {}: {} x {} vertices, more than the {} allowed; choose a smaller area or "
        "factor",
        from, to, subdiv_factor, nx, ny, std::min<std::uint64_t>(max_vertices, 0xFFFFFFFFull))));
  }
  AreaMesh area;
  area.columns = static_cast<std::uint32_t>(nx);
  area.rows = static_cast<std::uint32_t>(ny);
  SubdividedLandblock& m = area.mesh;
  try {
    m.positions.resize(3 * nx * ny);
    m.normals.resize(3 * nx * ny);
    m.terrain_codes.resize(nx * ny);
    m.road_codes.resize(nx * ny);
    // Six indices for each grid cell, which is two triangles.
    m.indices.resize(6 * (nx - 1) * (ny - 1));
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::other(fmt::format("area 0x{:04X}-0x{:04X}: a mesh of {} x {} vertices cannot be allocated",
                                             from, to, nx, ny)));
  }
  m.vertex_count = static_cast<std::uint32_t>(nx * ny);
  m.grid_size = static_cast<std::uint32_t>(nx);
  m.min_height = std::numeric_limits<float>::infinity();
  m.max_height = -std::numeric_limits<float>::infinity();
  const std::size_t n = per + 1;
  for (std::uint32_t bx = x0; bx <= x1; ++bx) {
    for (std::uint32_t by = y0; by <= y1; ++by) {
      const auto xy = static_cast<std::uint16_t>(bx << 8 | by);
      auto one = subdivide_from_sources(sources, ns, xy, subdiv_factor, seed, SubdivSettings{.seamless = true}, warn);
      if (!one) {
        // A gap inside the area fails the whole request, while one just outside it only costs the
        // landblock next to it an edge.
        if (one.error().get<DatError::NotFound>()) {
          return std::unexpected(DatError::other(fmt::format(
              "landblock 0x{:08X} of area 0x{:04X}-0x{:04X} is in none of the sources; choose an area they hold",
              landblock_record_id(xy), from, to)));
        }
        return std::unexpected(std::move(one.error()));
      }
      const auto& lm = one->mesh;
      // A landblock is 192 wide, 8 cells of 24, and its own positions start at its corner, so they
      // are shifted to count from the area's first corner.
      const float ox = static_cast<float>((bx - x0) * 192u);
      const float oy = static_cast<float>((by - y0) * 192u);
      const std::size_t bi = (bx - x0) * per;
      const std::size_t bj = (by - y0) * per;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          const std::size_t src = i * n + j;
          // The step between columns is ny here but n in the source. At factor 1 the second
          // landblock eastwards has bi = 8, so its column 0 overwrites column 8 of the first.
          const std::size_t dst = (bi + i) * ny + (bj + j);
          m.positions[3 * dst] = ox + lm.positions[3 * src];
          m.positions[3 * dst + 1] = oy + lm.positions[3 * src + 1];
          m.positions[3 * dst + 2] = lm.positions[3 * src + 2];
          m.terrain_codes[dst] = lm.terrain_codes[src];
          m.road_codes[dst] = lm.road_codes[src];
        }
      }
    }
  }
  // Over the merged grid: where two neighbours disagree on a shared vertex, the later one stays.
  for (std::size_t v = 0; v < nx * ny; ++v) {
    m.min_height = std::min(m.min_height, m.positions[3 * v + 2]);
    m.max_height = std::max(m.max_height, m.positions[3 * v + 2]);
  }
  // Normals are computed afresh rather than copied, so that those on a border take in the terrain
  // on both sides of it.
  grid_normals(m.positions, nx, ny, 24.0f / static_cast<float>(subdiv_factor), m.normals);
  // The landblocks' own indices count vertices within their small grids and would be wrong in the
  // merged one.
  grid_indices(nx, ny, m.indices);
  return area;
}

}  // namespace kestrine_dat
