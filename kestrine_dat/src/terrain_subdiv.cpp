// Terrain subdivision.
//
// Reproducibility: every value here is a float (or an integer) computed in the order written,
// one rounding per operation. The build compiles this file with -ffp-contract=off (see the top
// CMakeLists.txt), so no multiply and add are fused into an FMA on targets that have one, and
// with no fast-math flag, so the compiler never reassociates; x86-64 does float arithmetic in
// SSE registers at single precision, never in wider x87 registers. Vectorising the loops is
// allowed: it changes no result because no reduction is reordered.
#include "kestrine_dat/terrain_subdiv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace kestrine_dat {

namespace {

constexpr std::uint64_t G = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t K1 = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t K2 = 0x94D049BB133111EBull;
constexpr float BAND = 0.3f;  // metres the mesh may leave the collision surface

constexpr float NOISE_SCALE[32] = {
    1.0f, 0.8f, 0.3f, 0.8f, 0.5f, 1.0f, 1.0f, 1.0f,  //
    1.0f, 0.8f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 0.3f,  //
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, 0.0f,  //
    1.0f, 1.0f, 1.0f, 0.3f, 0.8f, 0.8f, 1.0f, 1.0f,
};

// NaN passes through; callers decide what NaN means.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// floor(v) as a signed 32-bit integer, saturating, NaN giving 0.
inline std::int32_t floor_i32_saturating(float v) {
  const float f = std::floor(v);
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

inline float fade(float t) {
  const float cube = (t * t) * t;
  return ((6.0f * t - 15.0f) * t + 10.0f) * cube;
}

inline float corner(std::uint64_t hx, std::uint64_t gy) {
  std::uint64_t z = std::rotl(hx ^ gy, 31) * K1;
  z = (z ^ (z >> 27)) * K2;
  const auto v = static_cast<std::uint32_t>(z ^ (z >> 31)) >> 8;
  return (static_cast<float>(v) * 0x1p-24f) * 2.0f - 1.0f;
}

// One axis of the noise lattice at a coordinate: the fade of the fraction and the hashes of the
// two lattice lines around it. Along x the hashes take the seed; along y they are the plain
// products with G. A row of the mesh shares its x axis and a column its y axis, so each is
// computed once per row or column; the result is the same as computing them per point.
struct NoiseAxis {
  float fade = 0.0f;
  std::uint64_t h0 = 0;
  std::uint64_t h1 = 0;
};

inline std::int32_t lattice_line(float v, float& frac) {
  const float vs = v * 0.5f;
  const std::int32_t i = floor_i32_saturating(vs);
  frac = fade(vs - static_cast<float>(i));
  return i;
}

// `s` is seed * G.
inline NoiseAxis noise_x(std::uint64_t s, float x) {
  NoiseAxis a;
  const auto ux = static_cast<std::uint32_t>(lattice_line(x, a.fade));
  a.h0 = std::rotl(static_cast<std::uint64_t>(ux) * K1 ^ s, 31) * K2;
  a.h1 = std::rotl(static_cast<std::uint64_t>(ux + 1u) * K1 ^ s, 31) * K2;
  return a;
}

inline NoiseAxis noise_y(float y) {
  NoiseAxis a;
  const auto uy = static_cast<std::uint32_t>(lattice_line(y, a.fade));
  a.h0 = static_cast<std::uint64_t>(uy) * G;
  a.h1 = static_cast<std::uint64_t>(uy + 1u) * G;
  return a;
}

// The noise before scaling, in [-1, 1).
inline float lattice_value(const NoiseAxis& x, const NoiseAxis& y) {
  const float a = corner(x.h0, y.h0);
  const float b = corner(x.h1, y.h0);
  const float c = corner(x.h0, y.h1);
  const float d = corner(x.h1, y.h1);
  const float r0 = x.fade * (b - a) + a;
  const float r1 = x.fade * (d - c) + c;
  return (r1 - r0) * y.fade + r0;
}

inline float scaled_noise(const NoiseAxis& x, const NoiseAxis& y, float scale) {
  const float v = clampf((scale * lattice_value(x, y)) * BAND, -BAND, BAND);
  return v == v ? v : 0.0f;  // a NaN position yields no displacement
}

inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

// Control-point heights extended one point west and south and two east and north (x and y from
// -1 to 10), by the neighbours' edges where present and by reflection about the border
// otherwise. Every tap of the bicubic filter reads from here.
constexpr int EXT = 12;
constexpr int EXT_LO = -1;

int mirror(int k) {
  if (k < 0) return std::min(-k, 8);
  if (k > 8) return std::max(16 - k, 0);
  return k;
}

std::array<float, EXT * EXT> extended_grid(std::span<const float, 81> h, const AdjacentLandblockEdges& edges) {
  std::array<float, EXT * EXT> ext{};
  auto in = [](int k) { return k >= 0 && k <= 8; };
  for (int x = EXT_LO; x < EXT_LO + EXT; ++x) {
    for (int y = EXT_LO; y < EXT_LO + EXT; ++y) {
      float v;
      if (in(x) && in(y)) {
        v = h[static_cast<std::size_t>(x * 9 + y)];
      } else if (x >= 9 && in(y) && edges.pos_x) {
        v = (*edges.pos_x)[static_cast<std::size_t>(x - 9)][static_cast<std::size_t>(y)];
      } else if (x < 0 && in(y) && edges.neg_x) {
        v = (*edges.neg_x)[static_cast<std::size_t>(x + 2)][static_cast<std::size_t>(y)];
      } else if (y >= 9 && in(x) && edges.pos_y) {
        v = (*edges.pos_y)[static_cast<std::size_t>(x)][static_cast<std::size_t>(y - 9)];
      } else if (y < 0 && in(x) && edges.neg_y) {
        v = (*edges.neg_y)[static_cast<std::size_t>(x)][static_cast<std::size_t>(y + 2)];
      } else {
        v = h[static_cast<std::size_t>(mirror(x) * 9 + mirror(y))];
      }
      ext[static_cast<std::size_t>((x - EXT_LO) * EXT + (y - EXT_LO))] = v;
    }
  }
  return ext;
}

// Integer part and fraction of a coordinate clamped to the grid, the cell limited to 0-7 so
// that the last point is cell 7 at fraction 1.
inline void bilinear_cell(float u, int& cell, float& frac) {
  const float c = clampf(u, 0.0f, 8.0f);
  cell = std::min(static_cast<int>(std::floor(c)), 7);
  frac = c - static_cast<float>(cell);
}

// Rounds halves away from zero, limited to 8 (u is never negative).
inline std::size_t nearest_point(float u) { return static_cast<std::size_t>(std::min(std::round(u), 8.0f)); }

}  // namespace

float terrain_noise_scale(std::uint32_t terrain_code) { return terrain_code < 32 ? NOISE_SCALE[terrain_code] : 0.0f; }

float noise_displacement_m(std::uint64_t seed, float x, float y, float scale) {
  if (!(scale > 0.0f)) return 0.0f;
  return scaled_noise(noise_x(seed * G, x), noise_y(y), scale);
}

Result<SubdividedLandblock> subdivide_landblock(std::span<const float, 81> heights,
                                                const AdjacentLandblockEdges& edges, std::uint32_t subdiv_factor,
                                                std::span<const std::uint8_t, 81> terrain_codes,
                                                std::span<const std::uint8_t, 81> road_codes,
                                                std::uint32_t landblock_id, std::uint64_t seed,
                                                const SubdivSettings& settings) {
  SubdividedLandblock out;
  if (auto r = subdivide_landblock_into(out, heights, edges, subdiv_factor, terrain_codes, road_codes, landblock_id,
                                        seed, settings);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

Result<void> subdivide_landblock_into(SubdividedLandblock& out, std::span<const float, 81> heights,
                                      const AdjacentLandblockEdges& edges, std::uint32_t subdiv_factor,
                                      std::span<const std::uint8_t, 81> terrain_codes,
                                      std::span<const std::uint8_t, 81> road_codes, std::uint32_t landblock_id,
                                      std::uint64_t seed, const SubdivSettings& settings) {
  const std::uint32_t f = subdiv_factor;
  if (f == 0) {
    out = SubdividedLandblock{};
    return std::unexpected(DatError(DatError::Other{"subdiv_factor must be >= 1"}));
  }
  if (f > MAX_SUBDIV_FACTOR) {
    out = SubdividedLandblock{};
    return std::unexpected(DatError(DatError::Other{fmt::format(
        "subdiv_factor {} is too large: vertex numbers must fit 32 bits (at most {})", f, MAX_SUBDIV_FACTOR)}));
  }
  const std::size_t n = 8 * std::size_t{f} + 1;
  const std::size_t verts = n * n;

  // Every element below is written before it is read: resizing a reused buffer to the size it
  // has costs nothing.
  try {
    out.positions.resize(3 * verts);
    out.normals.resize(3 * verts);
    out.terrain_codes.resize(verts);
    out.road_codes.resize(verts);
    out.indices.resize(6 * (n - 1) * (n - 1));
  } catch (const std::bad_alloc&) {
    out = SubdividedLandblock{};
    return std::unexpected(DatError(DatError::Other{
        fmt::format("subdiv_factor {}: a mesh of {} vertices cannot be allocated", f, verts)}));
  }
  out.vertex_count = static_cast<std::uint32_t>(verts);
  out.grid_size = static_cast<std::uint32_t>(n);

  const float s = 24.0f / static_cast<float>(f);
  const float step = 1.0f / static_cast<float>(f);
  const auto ox = static_cast<float>((landblock_id >> 24) * 192u);
  const auto oy = static_cast<float>(((landblock_id >> 16) & 0xFFu) * 192u);
  const std::uint64_t noise_s = (static_cast<std::uint64_t>(landblock_id) + seed * G) * G;
  // Seamless border vertices: the world seed alone, and the last row and column exactly on the
  // border (i * step and i * s miss 8 and 192 by a rounding for some factors).
  const bool seamless = settings.seamless;
  const std::uint64_t border_s = (seed * G) * G;
  const std::size_t last = n - 1;
  auto unit = [&](std::size_t k) { return seamless && k == last ? 8.0f : static_cast<float>(k) * step; };
  auto metres = [&](std::size_t k) { return seamless && k == last ? 192.0f : static_cast<float>(k) * s; };

  const auto ext = extended_grid(heights, edges);
  auto h = [&](int x, int y) { return heights[static_cast<std::size_t>(x * 9 + y)]; };

  // Everything about a column j that does not depend on the row, computed once.
  struct Column {
    int cy;
    float fy;
    const float* along;  // its four Catmull-Rom taps in along_x
    float ty;
    std::size_t ry;
    float py;
    NoiseAxis noise;
  };
  // The x interpolation of every row of the extended grid at the current column i.
  std::array<float, EXT> along_x{};
  std::vector<Column> columns;
  try {
    columns.resize(n);
  } catch (const std::bad_alloc&) {
    out = SubdividedLandblock{};
    return std::unexpected(DatError(DatError::Other{
        fmt::format("subdiv_factor {}: a mesh of {} vertices cannot be allocated", f, verts)}));
  }
  for (std::size_t j = 0; j < n; ++j) {
    Column& c = columns[j];
    const float uy = unit(j);
    bilinear_cell(uy, c.cy, c.fy);
    const int ay = static_cast<int>(std::floor(uy));
    c.ty = uy - static_cast<float>(ay);
    c.along = f > 1 ? &along_x[static_cast<std::size_t>(ay - 1 - EXT_LO)] : nullptr;
    c.ry = nearest_point(uy);
    c.py = metres(j);
    c.noise = noise_y(oy + c.py);
  }

  float min_h = std::numeric_limits<float>::infinity();
  float max_h = -std::numeric_limits<float>::infinity();
  float* pos = out.positions.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float ux = unit(i);
    int cx;
    float fx;
    bilinear_cell(ux, cx, fx);
    const int ax = static_cast<int>(std::floor(ux));
    const float tx = ux - static_cast<float>(ax);
    if (f > 1) {
      // ax is 0 to 8 (ux never exceeds 8 by more than rounding), so taps x = ax - 1 .. ax + 2 stay
      // within -1 .. 10.
      const float* c0 = &ext[static_cast<std::size_t>((ax - 1 - EXT_LO) * EXT)];
      for (int y = 0; y < EXT; ++y) {
        along_x[static_cast<std::size_t>(y)] =
            catmull_rom(c0[y], c0[y + EXT], c0[y + 2 * EXT], c0[y + 3 * EXT], tx);
      }
    }
    const std::size_t rx = nearest_point(ux);
    const float px = metres(i);
    const float wx = ox + px;
    const NoiseAxis noise_row = noise_x(noise_s, wx);
    const bool border_row = seamless && (i == 0 || i == last);
    const NoiseAxis border_noise_row = seamless ? noise_x(border_s, wx) : noise_row;
    for (std::size_t j = 0; j < n; ++j) {
      const Column& c = columns[j];
      const int cy = c.cy;
      const float fy = c.fy;
      const float bilinear = h(cx, cy) * (1.0f - fx) * (1.0f - fy) + h(cx + 1, cy) * fx * (1.0f - fy) +
                             h(cx, cy + 1) * (1.0f - fx) * fy + h(cx + 1, cy + 1) * fx * fy;
      const float smooth = f == 1 ? h(static_cast<int>(i), static_cast<int>(j))
                                  : catmull_rom(c.along[0], c.along[1], c.along[2], c.along[3], c.ty);
      const float delta = clampf(smooth - bilinear, -BAND, BAND);

      const std::uint8_t code = terrain_codes[rx * 9 + c.ry];
      const std::size_t v = i * n + j;
      out.terrain_codes[v] = code;
      out.road_codes[v] = road_codes[rx * 9 + c.ry];

      float noise = 0.0f;
      const float scale = terrain_noise_scale(code);
      if (f > 1 && scale != 0.0f) {
        const bool border = border_row || (seamless && (j == 0 || j == last));
        noise = scaled_noise(border ? border_noise_row : noise_row, c.noise, scale);
      }

      const float base = bilinear + delta;
      const float offset = clampf(delta + noise, -BAND, BAND) - delta;
      const float z = base + offset;
      min_h = std::min(min_h, z);
      max_h = std::max(max_h, z);
      pos[0] = px;
      pos[1] = c.py;
      pos[2] = z;
      pos += 3;
    }
  }
  out.min_height = min_h;
  out.max_height = max_h;

  grid_normals(out.positions, n, n, s, out.normals);
  grid_indices(n, n, out.indices);
  return {};
}

void grid_normals(std::span<const float> positions, std::size_t nx, std::size_t ny, float spacing,
                  std::span<float> normals) {
  // Central differences of the final heights (one-sided at the border).
  const float* zs = positions.data() + 2;
  auto z_at = [&](std::size_t i, std::size_t j) { return zs[3 * (i * ny + j)]; };
  float* nrm = normals.data();
  for (std::size_t i = 0; i < nx; ++i) {
    const std::size_t ip = std::min(i + 1, nx - 1);
    const std::size_t im = i == 0 ? 0 : i - 1;
    const float dx = static_cast<float>(ip - im) * spacing;
    for (std::size_t j = 0; j < ny; ++j) {
      const std::size_t jp = std::min(j + 1, ny - 1);
      const std::size_t jm = j == 0 ? 0 : j - 1;
      const float dy = static_cast<float>(jp - jm) * spacing;
      const float gx = z_at(ip, j) - z_at(im, j);
      const float gy = z_at(i, jp) - z_at(i, jm);
      const float nx_ = -gx * dy;
      const float ny_ = -gy * dx;
      const float nz = dx * dy;
      const float len = std::max(std::sqrt(nx_ * nx_ + ny_ * ny_ + nz * nz), 1e-6f);
      nrm[0] = nx_ / len;
      nrm[1] = ny_ / len;
      nrm[2] = nz / len;
      nrm += 3;
    }
  }
}

void grid_indices(std::size_t nx, std::size_t ny, std::span<std::uint32_t> indices) {
  // Two triangles per square: (a+1, b+1, a) and (b+1, b, a), b being the next x row.
  std::uint32_t* idx = indices.data();
  const auto ux = static_cast<std::uint32_t>(nx);
  const auto uy = static_cast<std::uint32_t>(ny);
  for (std::uint32_t i = 0; i + 1 < ux; ++i) {
    for (std::uint32_t j = 0; j + 1 < uy; ++j) {
      const std::uint32_t a = i * uy + j;
      const std::uint32_t b = a + uy;
      idx[0] = a + 1;
      idx[1] = b + 1;
      idx[2] = a;
      idx[3] = b + 1;
      idx[4] = b;
      idx[5] = a;
      idx += 6;
    }
  }
}

}  // namespace kestrine_dat
