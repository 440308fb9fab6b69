#include "kestrine_dat/file_type/dxt.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "dxt_paths.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrine_dat {

namespace {

// Channel values of `Bits` bits widened to 8 bits with the decoders' integer rounding.
template <std::uint32_t Bits>
constexpr std::array<std::uint8_t, std::size_t{1} << Bits> expand_table() {
  std::array<std::uint8_t, std::size_t{1} << Bits> t{};
  for (std::uint32_t x = 0; x < t.size(); ++x) {
    const std::uint32_t v = 255 * x + (1u << (Bits - 1));
    t[x] = static_cast<std::uint8_t>((v + (v >> Bits)) >> Bits);
  }
  return t;
}
constexpr auto EXPAND5 = expand_table<5>();
constexpr auto EXPAND6 = expand_table<6>();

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
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The eight alpha levels of a DXT5 alpha block.
inline void alpha_levels(std::uint32_t a0, std::uint32_t a1, std::uint8_t levels[8]) {
  levels[0] = static_cast<std::uint8_t>(a0);
  levels[1] = static_cast<std::uint8_t>(a1);
  if (a0 > a1) {
    for (std::uint32_t k = 2; k < 8; ++k) levels[k] = static_cast<std::uint8_t>(((8 - k) * a0 + (k - 1) * a1) / 7);
  } else {
    for (std::uint32_t k = 2; k < 6; ++k) levels[k] = static_cast<std::uint8_t>(((6 - k) * a0 + (k - 1) * a1) / 5);
    levels[6] = 0;
    levels[7] = 255;
  }
}

// ---------------------------------------------------------------------------------------
// Portable block decoders: one texel at a time. Each `decode` writes the block's four rows of
// sixteen bytes at `dst`, `stride` bytes apart.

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

inline void put_rows(const std::uint32_t texels[16], std::uint8_t* dst, std::size_t stride) {
  for (int py = 0; py < 4; ++py) std::memcpy(dst + py * stride, texels + 4 * py, 16);
}

struct Dxt1 {
  static constexpr std::size_t BLOCK = DXT1_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    std::uint32_t pal[4];
    colour_table(b, true, pal);
    std::uint32_t idx = load32(b + 4);
    std::uint32_t texels[16];
    for (int p = 0; p < 16; ++p, idx >>= 2) texels[p] = pal[idx & 3];
    put_rows(texels, dst, stride);
  }
};

struct Dxt3 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    std::uint32_t pal[4];
    colour_table(b + 8, false, pal);
    std::uint32_t idx = load32(b + 12);
    std::uint64_t alpha = load64(b);
    std::uint32_t texels[16];
    for (int p = 0; p < 16; ++p, idx >>= 2, alpha >>= 4) {
      texels[p] = (pal[idx & 3] & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha & 15) * 17u << 24);
    }
    put_rows(texels, dst, stride);
  }
};

struct Dxt5 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    std::uint8_t levels[8];
    alpha_levels(b[0], b[1], levels);
    std::uint64_t aidx = load64(b) >> 16;
    std::uint32_t pal[4];
    colour_table(b + 8, false, pal);
    std::uint32_t idx = load32(b + 12);
    std::uint32_t texels[16];
    for (int p = 0; p < 16; ++p, idx >>= 2, aidx >>= 3) {
      texels[p] = (pal[idx & 3] & 0x00FFFFFFu) | (std::uint32_t{levels[aidx & 7]} << 24);
    }
    put_rows(texels, dst, stride);
  }
};

// ---------------------------------------------------------------------------------------
// Vector block decoders (SSE2): a row of four texels is one 128-bit register.

#if defined(__SSE2__)

inline void store_rows(const __m128i rows[4], std::uint8_t* dst, std::size_t stride) {
  for (int py = 0; py < 4; ++py) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + py * stride), rows[py]);
}

// The four colours of a colour block as four RGBA words. `Dxt1` allows three-colour mode and
// makes the colours opaque; otherwise their alpha is 0, for the alpha block to fill in.
template <bool Dxt1>
inline __m128i colour_palette(const std::uint8_t* b) {
  const std::uint32_t ends = load32(b);
  // 16-bit lanes [c0, c0, c0, c0, c1, c1, c1, c1].
  __m128i c = _mm_cvtsi32_si128(static_cast<int>(ends));
  c = _mm_shuffle_epi32(_mm_unpacklo_epi16(c, c), 0x50);
  // Red, green and blue of each end as 16-bit lanes [r0, g0, b0, 0 | r1, g1, b1, 0]: each field
  // shifted to the top of its lane (a multiply), then down to the bottom (a high multiply).
  const __m128i field = _mm_mulhi_epu16(_mm_mullo_epi16(c, _mm_setr_epi16(1, 32, 2048, 0, 1, 32, 2048, 0)),
                                        _mm_setr_epi16(32, 64, 32, 0, 32, 64, 32, 0));
  // Widened to 8 bits: t = 255 x + 16 (32 for green), then (t + (t >> 5)) >> 5 (6 for green).
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(field, _mm_set1_epi16(255)),
                                  _mm_setr_epi16(16, 32, 16, 0, 16, 32, 16, 0));
  const __m128i down = _mm_setr_epi16(2048, 1024, 2048, 0, 2048, 1024, 2048, 0);
  __m128i wide = _mm_mulhi_epu16(_mm_add_epi16(t, _mm_mulhi_epu16(t, down)), down);
  if constexpr (Dxt1) wide = _mm_or_si128(wide, _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255));
  const __m128i swapped = _mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2));
  // [(2 c0 + c1) / 3 | (c0 + 2 c1) / 3]; x / 3 is (x * 0xAAAB) >> 17 for every x below 2^17.
  const __m128i sums = _mm_add_epi16(_mm_add_epi16(wide, wide), swapped);
  __m128i mids = _mm_srli_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(static_cast<short>(0xAAAB))), 1);
  if constexpr (Dxt1) {
    // c0 <= c1: [(c0 + c1) / 2 | transparent black].
    const __m128i half = _mm_move_epi64(_mm_srli_epi16(_mm_add_epi16(wide, swapped), 1));
    const __m128i three = _mm_set1_epi32(-static_cast<int>((ends & 0xFFFF) <= (ends >> 16)));
    mids = _mm_or_si128(_mm_and_si128(three, half), _mm_andnot_si128(three, mids));
  }
  return _mm_packus_epi16(wide, mids);
}

// The block's rows from its colours and 32 bits of 2-bit indices, texel p at bits 2p, 2p+1.
inline void colour_rows(__m128i palette, std::uint32_t indices, __m128i rows[4]) {
  const __m128i c0 = _mm_shuffle_epi32(palette, 0x00);
  const __m128i c2 = _mm_shuffle_epi32(palette, 0xAA);
  const __m128i x01 = _mm_xor_si128(c0, _mm_shuffle_epi32(palette, 0x55));
  const __m128i x23 = _mm_xor_si128(c2, _mm_shuffle_epi32(palette, 0xFF));
  const __m128i idx = _mm_set1_epi32(static_cast<int>(indices));
  for (int py = 0; py < 4; ++py) {
    // Lane px tests the two bits of texel 4 py + px.
    const int s = 8 * py;
    const __m128i bit0 = _mm_setr_epi32(static_cast<int>(1u << s), static_cast<int>(1u << (s + 2)),
                                        static_cast<int>(1u << (s + 4)), static_cast<int>(1u << (s + 6)));
    const __m128i bit1 = _mm_add_epi32(bit0, bit0);
    const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(idx, bit0), bit0);
    const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(idx, bit1), bit1);
    const __m128i low = _mm_xor_si128(c0, _mm_and_si128(m0, x01));   // c0 or c1
    const __m128i high = _mm_xor_si128(c2, _mm_and_si128(m0, x23));  // c2 or c3
    rows[py] = _mm_xor_si128(low, _mm_and_si128(m1, _mm_xor_si128(low, high)));
  }
}

// Sixteen alpha bytes, texel p in byte p, moved to the top byte of each texel's word and
// merged into the rows.
inline void merge_alpha(__m128i alpha, __m128i rows[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(zero, alpha);
  const __m128i hi = _mm_unpackhi_epi8(zero, alpha);
  rows[0] = _mm_or_si128(rows[0], _mm_unpacklo_epi16(zero, lo));
  rows[1] = _mm_or_si128(rows[1], _mm_unpackhi_epi16(zero, lo));
  rows[2] = _mm_or_si128(rows[2], _mm_unpacklo_epi16(zero, hi));
  rows[3] = _mm_or_si128(rows[3], _mm_unpackhi_epi16(zero, hi));
}

struct Dxt1Sse2 {
  static constexpr std::size_t BLOCK = DXT1_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    __m128i rows[4];
    colour_rows(colour_palette<true>(b), load32(b + 4), rows);
    store_rows(rows, dst, stride);
  }
};

struct Dxt3Sse2 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    __m128i rows[4];
    colour_rows(colour_palette<false>(b + 8), load32(b + 12), rows);
    // Nibble p (low nibble first) is texel p's alpha; times 17 is the nibble in both halves.
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    const __m128i low = _mm_set1_epi8(0x0F);
    __m128i alpha = _mm_unpacklo_epi8(_mm_and_si128(packed, low), _mm_and_si128(_mm_srli_epi16(packed, 4), low));
    alpha = _mm_or_si128(alpha, _mm_slli_epi16(alpha, 4));
    merge_alpha(alpha, rows);
    store_rows(rows, dst, stride);
  }
};

// The sixteen alpha bytes of a DXT5 alpha block, computed from the indices rather than looked
// up: with the divisor d (7 when a0 > a1, else 5), index k has the weight w of a1 (0 for k = 0,
// d for k = 1, k - 1 otherwise) and the level (a0 * (d - w) + a1 * w) / d; in five-level
// blocks indices 6 and 7 are 0 and 255 instead.
inline __m128i dxt5_alpha(const std::uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  // The 48 index bits as two 24-bit halves, one per 64-bit lane; then each 3-bit index moved
  // to a byte of its own, halving the group width at each step (12, 6, 3 bits).
  __m128i x = _mm_unpacklo_epi64(_mm_srli_epi64(block, 16), _mm_srli_epi64(block, 40));
  auto spread = [](__m128i v, std::int64_t keep, std::int64_t move, int by) {
    return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi64x(keep)),
                        _mm_slli_epi64(_mm_and_si128(v, _mm_set1_epi64x(move)), by));
  };
  x = spread(x, 0x0000000000000FFF, 0x0000000000FFF000, 20);
  x = spread(x, 0x0000003F0000003F, 0x00000FC000000FC0, 10);
  const __m128i k = spread(x, 0x0007000700070007, 0x0038003800380038, 5);

  // a0 and a1 in every 16-bit lane.
  const __m128i ends = _mm_unpacklo_epi8(block, zero);
  const __m128i a0 = _mm_shuffle_epi32(_mm_shufflelo_epi16(ends, 0x00), 0x00);
  const __m128i a1 = _mm_shuffle_epi32(_mm_shufflelo_epi16(ends, 0x55), 0x00);
  const __m128i seven = _mm_cmpgt_epi16(a0, a1);
  const __m128i divisor = _mm_add_epi16(_mm_set1_epi16(5), _mm_and_si128(seven, _mm_set1_epi16(2)));
  // x / 7 and x / 5 for x up to 255 * 7 are (x * 9363) >> 16 and (x * 13108) >> 16.
  const __m128i reciprocal =
      _mm_or_si128(_mm_and_si128(seven, _mm_set1_epi16(9363)), _mm_andnot_si128(seven, _mm_set1_epi16(13108)));
  const __m128i base = _mm_mullo_epi16(a0, divisor);
  const __m128i step = _mm_sub_epi16(a1, a0);

  const __m128i one = _mm_set1_epi8(1);
  __m128i weight = _mm_andnot_si128(_mm_cmpeq_epi8(k, zero), _mm_sub_epi8(k, one));
  weight = _mm_or_si128(weight, _mm_and_si128(_mm_cmpeq_epi8(k, one), _mm_packus_epi16(divisor, divisor)));
  auto level = [&](__m128i w) {
    return _mm_mulhi_epu16(_mm_add_epi16(base, _mm_mullo_epi16(w, step)), reciprocal);
  };
  __m128i alpha = _mm_packus_epi16(level(_mm_unpacklo_epi8(weight, zero)), level(_mm_unpackhi_epi8(weight, zero)));

  const __m128i five = _mm_cmpeq_epi8(_mm_packs_epi16(seven, seven), zero);
  const __m128i transparent = _mm_and_si128(five, _mm_cmpeq_epi8(k, _mm_set1_epi8(6)));
  const __m128i opaque = _mm_and_si128(five, _mm_cmpeq_epi8(k, _mm_set1_epi8(7)));
  return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(transparent, opaque), alpha), opaque);
}

struct Dxt5Sse2 {
  static constexpr std::size_t BLOCK = DXT35_BLOCK_BYTES;
  static void decode(const std::uint8_t* b, std::uint8_t* dst, std::size_t stride) {
    __m128i rows[4];
    colour_rows(colour_palette<false>(b + 8), load32(b + 12), rows);
    merge_alpha(dxt5_alpha(b), rows);
    store_rows(rows, dst, stride);
  }
};

#endif  // __SSE2__

// ---------------------------------------------------------------------------------------
// The image: blocks in row-major block order, edge blocks clipped.

// Each band of four image rows is decoded into a buffer and appended to the image, so the
// image is written once instead of being zeroed first. Where the data runs out, the band is
// cleared from the first missing block on and the rest of the image is zero-filled.
template <class D>
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<std::uint8_t> out;
  // u32 * u32 always fits 64 bits; the four bytes per pixel may not fit memory.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > out.max_size() / 4) return out;
  const std::size_t size = static_cast<std::size_t>(pixels * 4);
  if (width == 0 || height == 0) return std::vector<std::uint8_t>(size);

  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::uint64_t blocks_x = (static_cast<std::uint64_t>(width) + 3) / 4;
  const std::uint64_t blocks_y = (static_cast<std::uint64_t>(height) + 3) / 4;
  const std::uint64_t available = data.size() / D::BLOCK;
  const std::uint64_t full_x = width / 4;  // blocks wholly inside the image horizontally
  const std::uint8_t* src = data.data();
  std::vector<std::uint8_t> band;
  try {
    out.reserve(size);
    // At most the image's own size: a band is as tall as the image when that is under 4 rows.
    band.resize(std::min<std::size_t>(4, height) * stride);
  } catch (const std::bad_alloc&) {
    return {};
  }

  std::uint64_t k = 0;
  for (std::uint64_t by = 0; by < blocks_y && k < available; ++by) {
    const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, height - by * 4));
    const std::uint64_t whole = rows == 4 ? std::min(full_x, available - k) : 0;
    // Blocks wholly inside the image are written whole.
    for (std::uint64_t bx = 0; bx < whole; ++bx) {
      D::decode(src + (k + bx) * D::BLOCK, band.data() + static_cast<std::size_t>(bx) * 16, stride);
    }
    k += whole;
    // The rest through a block-sized buffer: clipped blocks, or the last blocks before the
    // data runs out, whose texels are left zero.
    for (std::uint64_t bx = whole; bx < blocks_x; ++bx, ++k) {
      std::uint8_t texels[64] = {};
      if (k < available) D::decode(src + k * D::BLOCK, texels, 16);
      const std::size_t cols = static_cast<std::size_t>(std::min<std::uint64_t>(4, width - bx * 4));
      std::uint8_t* dst = band.data() + static_cast<std::size_t>(bx) * 16;
      for (std::uint32_t py = 0; py < rows; ++py) std::memcpy(dst + py * stride, texels + 16 * py, cols * 4);
    }
    out.insert(out.end(), band.begin(), band.begin() + static_cast<std::ptrdiff_t>(rows * stride));
  }
  out.resize(size);
  return out;
}

template <class D1, class D3, class D5>
std::vector<std::uint8_t> decompress_with(dxt_paths::Codec codec, std::span<const std::uint8_t> data,
                                          std::uint32_t width, std::uint32_t height) {
  switch (codec) {
    case dxt_paths::Codec::Dxt1: return decompress<D1>(data, width, height);
    case dxt_paths::Codec::Dxt3: return decompress<D3>(data, width, height);
    case dxt_paths::Codec::Dxt5: break;
  }
  return decompress<D5>(data, width, height);
}

}  // namespace

namespace dxt_paths {

#if defined(__SSE2__)
bool has_vector() { return true; }
std::vector<std::uint8_t> vector(Codec codec, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height) {
  return decompress_with<Dxt1Sse2, Dxt3Sse2, Dxt5Sse2>(codec, data, width, height);
}
#else
bool has_vector() { return false; }
std::vector<std::uint8_t> vector(Codec codec, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height) {
  return portable(codec, data, width, height);
}
#endif

std::vector<std::uint8_t> portable(Codec codec, std::span<const std::uint8_t> data, std::uint32_t width,
                                   std::uint32_t height) {
  return decompress_with<Dxt1, Dxt3, Dxt5>(codec, data, width, height);
}

}  // namespace dxt_paths

std::vector<std::uint8_t> decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return dxt_paths::vector(dxt_paths::Codec::Dxt1, data, width, height);
}
std::vector<std::uint8_t> decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return dxt_paths::vector(dxt_paths::Codec::Dxt3, data, width, height);
}
std::vector<std::uint8_t> decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height) {
  return dxt_paths::vector(dxt_paths::Codec::Dxt5, data, width, height);
}

}  // namespace kestrine_dat
