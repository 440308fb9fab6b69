#include "kestrine_dat/file_type/dxt.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <new>

namespace kestrine_dat {

namespace {

// 5- and 6-bit channel values widened to 8 bits with the decoders' integer rounding.
constexpr std::array<std::uint8_t, 32> EXPAND5 = [] {
  std::array<std::uint8_t, 32> t{};
  for (std::uint32_t x = 0; x < 32; ++x) {
    const std::uint32_t v = 255 * x + 16;
    t[x] = static_cast<std::uint8_t>((v + (v >> 5)) >> 5);
  }
  return t;
}();
constexpr std::array<std::uint8_t, 64> EXPAND6 = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::uint32_t x = 0; x < 64; ++x) {
    const std::uint32_t v = 255 * x + 32;
    t[x] = static_cast<std::uint8_t>((v + (v >> 6)) >> 6);
  }
  return t;
}();

// A pixel as it lies in memory: R, G, B, A.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

inline std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The four colours of an eight-byte colour block. `three_colour_mode_allowed` is set for DXT1,
// where c0 <= c1 selects three colours and transparent black.
inline void colour_table(const std::uint8_t* b, bool three_colour_mode_allowed, std::uint32_t out[4]) {
  const std::uint32_t c0 = load16(b);
  const std::uint32_t c1 = load16(b + 2);
  const std::uint32_t r0 = EXPAND5[c0 >> 11], g0 = EXPAND6[(c0 >> 5) & 63], b0 = EXPAND5[c0 & 31];
  const std::uint32_t r1 = EXPAND5[c1 >> 11], g1 = EXPAND6[(c1 >> 5) & 63], b1 = EXPAND5[c1 & 31];
  out[0] = rgba(r0, g0, b0, 255);
  out[1] = rgba(r1, g1, b1, 255);
  if (!three_colour_mode_allowed || c0 > c1) {
    out[2] = rgba((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    out[3] = rgba((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  } else {
    out[2] = rgba((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    out[3] = 0;
  }
}

// Block decoders: fill the sixteen texels of one block, row by row.
struct Dxt1 {
  static constexpr std::size_t BLOCK = DXT1_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint32_t texels[16]) {
    std::uint32_t pal[4];
    colour_table(b, true, pal);
    std::uint32_t idx = load32(b + 4);
    for (int p = 0; p < 16; ++p, idx >>= 2) texels[p] = pal[idx & 3];
  }
};

struct Dxt3 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint32_t texels[16]) {
    std::uint32_t pal[4];
    colour_table(b + 8, false, pal);
    std::uint32_t idx = load32(b + 12);
    std::uint64_t alpha;
    std::memcpy(&alpha, b, 8);
    for (int p = 0; p < 16; ++p, idx >>= 2, alpha >>= 4) {
      texels[p] = (pal[idx & 3] & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha & 15) * 17u << 24);
    }
  }
};

struct Dxt5 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint32_t texels[16]) {
    const std::uint32_t a0 = b[0], a1 = b[1];
    std::uint32_t alphas[8];
    alphas[0] = a0 << 24;
    alphas[1] = a1 << 24;
    if (a0 > a1) {
      for (std::uint32_t k = 2; k < 8; ++k) alphas[k] = (((8 - k) * a0 + (k - 1) * a1) / 7) << 24;
    } else {
      for (std::uint32_t k = 2; k < 6; ++k) alphas[k] = (((6 - k) * a0 + (k - 1) * a1) / 5) << 24;
      alphas[6] = 0;
      alphas[7] = 255u << 24;
    }
    std::uint64_t aidx = 0;
    std::memcpy(&aidx, b + 2, 6);
    std::uint32_t pal[4];
    colour_table(b + 8, false, pal);
    std::uint32_t idx = load32(b + 12);
    for (int p = 0; p < 16; ++p, idx >>= 2, aidx >>= 3) {
      texels[p] = (pal[idx & 3] & 0x00FFFFFFu) | alphas[aidx & 7];
    }
  }
};

template <class D>
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<std::uint8_t> out;
  // u32 * u32 always fits 64 bits; the four bytes per pixel may not fit memory.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > out.max_size() / 4) return out;
  try {
    out.resize(static_cast<std::size_t>(pixels * 4));
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (width == 0 || height == 0) return out;

  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::uint64_t blocks_x = (static_cast<std::uint64_t>(width) + 3) / 4;
  const std::uint64_t blocks_y = (static_cast<std::uint64_t>(height) + 3) / 4;
  const std::uint64_t available = data.size() / D::BLOCK;
  const std::uint64_t full_x = width / 4;  // blocks wholly inside the image horizontally
  const std::uint8_t* src = data.data();
  std::uint64_t k = 0;
  std::uint32_t texels[16];

  for (std::uint64_t by = 0; by < blocks_y; ++by) {
    std::uint8_t* row = out.data() + static_cast<std::size_t>(by) * 4 * stride;
    const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, height - by * 4));
    for (std::uint64_t bx = 0; bx < blocks_x; ++bx, ++k) {
      if (k >= available) return out;
      D::decode(src + k * D::BLOCK, texels);
      std::uint8_t* dst = row + static_cast<std::size_t>(bx) * 16;
      if (bx < full_x) {
        for (std::uint32_t py = 0; py < rows; ++py) std::memcpy(dst + py * stride, texels + 4 * py, 16);
      } else {
        const std::size_t cols = width - bx * 4;
        for (std::uint32_t py = 0; py < rows; ++py) std::memcpy(dst + py * stride, texels + 4 * py, cols * 4);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return decompress<Dxt1>(data, width, height);
}
std::vector<std::uint8_t> decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return decompress<Dxt3>(data, width, height);
}
std::vector<std::uint8_t> decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return decompress<Dxt5>(data, width, height);
}

}  // namespace kestrine_dat
