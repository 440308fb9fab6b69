/*
 * Checks the DXT1, DXT3 and DXT5 decoders, which turn 4x4 blocks into rows of RGBA bytes.
 * Hand-made blocks pin the channel rounding, colour modes and alpha modes. A slow decoder written
 * here then serves as the reference for random data, odd sizes and cut input. The portable and
 * vector paths are finally compared with it and with each other, so all of them must round alike.
 */
#include "kestrine_dat/file_type/dxt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "file_type/dxt_paths.hpp"
#include "le_bytes.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

namespace {

using U16 = std::uint16_t;
using Pixel = std::array<int, 4>;

Pixel pixel(const Bytes& img, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

// A plain texel-at-a-time decoder written straight from the format's description, to check
// the block decoders on arbitrary data and sizes.
int ex5(int x) {
  // Scales 0..31 to 0..255 with shifts instead of a division by 31. For x = 3, t is 781 and (781 +
  // 24) >> 5 gives 25.
  const int t = 255 * x + 16;
  return (t + (t >> 5)) >> 5;
}
int ex6(int x) {
  const int t = 255 * x + 32;
  return (t + (t >> 6)) >> 6;
}
Pixel colour_of(const std::uint8_t* b, int index, bool dxt1) {
  // The endpoints are little-endian 16-bit values with 5 bits of red, 6 of green and 5 of blue
  // from the top.
  const int c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
  const Pixel p0{ex5(c0 >> 11), ex6((c0 >> 5) & 63), ex5(c0 & 31), 255};
  const Pixel p1{ex5(c1 >> 11), ex6((c1 >> 5) & 63), ex5(c1 & 31), 255};
  if (index == 0) return p0;
  if (index == 1) return p1;
  Pixel out{0, 0, 0, 255};
  // The raw 16-bit values are compared, not the expanded colours, and equal endpoints count as
  // three-colour mode.
  if (dxt1 && c0 <= c1) {
    if (index == 3) return {0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) out[c] = (p0[c] + p1[c]) / 2;
    return out;
  }
  for (int c = 0; c < 3; ++c) out[c] = index == 2 ? (2 * p0[c] + p1[c]) / 3 : (p0[c] + 2 * p1[c]) / 3;
  return out;
}
Bytes reference(int kind, const Bytes& data, std::uint32_t w, std::uint32_t h) {
  Bytes out(static_cast<std::size_t>(w) * h * 4, 0);
  const std::size_t bs = kind == 1 ? 8 : 16;
  const std::uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (std::uint32_t k = 0; k < bw * bh; ++k) {
    // A block that is not wholly present ends the decoding, and the pixels not reached keep the
    // zeros they were created with.
    if ((k + 1) * bs > data.size()) break;
    const std::uint8_t* b = data.data() + k * bs;
    for (int p = 0; p < 16; ++p) {
      // Blocks run left to right and then down, and so do the texels within a block. In a 5-wide
      // image bw is 2, so block 3 starts at x = 4, y = 4.
      const std::uint32_t x = (k % bw) * 4 + p % 4, y = (k / bw) * 4 + p / 4;
      // DXT3 and DXT5 put 8 bytes of alpha before the colour half.
      const std::uint8_t* colour = kind == 1 ? b : b + 8;
      const int ci = (colour[4 + p / 4] >> (2 * (p % 4))) & 3;
      Pixel px = colour_of(colour, ci, kind == 1);
      // Multiplying by 17 spreads 0..15 evenly over 0..255, as 15 * 17 = 255.
      if (kind == 3) px[3] = ((b[p / 2] >> (4 * (p % 2))) & 15) * 17;
      if (kind == 5) {
        std::uint64_t bits = 0;
        // Six bytes form one 48-bit number, because a 3-bit index can straddle two bytes: texel 2
        // uses bits 6 to 8.
        for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(b[2 + i]) << (8 * i);
        const int ai = static_cast<int>((bits >> (3 * p)) & 7), a0 = b[0], a1 = b[1];
        // Indices 0 and 1 are the endpoints themselves. With a0 > a1 the other six are blends in
        // sevenths; otherwise four are blends in fifths and the last two are fixed at 0 and 255.
        // Divisions truncate.
        if (ai == 0) px[3] = a0;
        else if (ai == 1) px[3] = a1;
        else if (a0 > a1) px[3] = ((8 - ai) * a0 + (ai - 1) * a1) / 7;
        else if (ai < 6) px[3] = ((6 - ai) * a0 + (ai - 1) * a1) / 5;
        else px[3] = ai == 6 ? 0 : 255;
      }
      // Edge blocks reach past an image whose sides are not multiples of 4, and those texels must
      // not be written.
      if (x >= w || y >= h) continue;
      for (int c = 0; c < 4; ++c) out[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(px[c]);
    }
  }
  return out;
}

Bytes decode(int kind, const Bytes& data, std::uint32_t w, std::uint32_t h) {
  return kind == 1 ? decompress_dxt1(data, w, h) : kind == 3 ? decompress_dxt3(data, w, h) : decompress_dxt5(data, w, h);
}

}  // namespace

TEST(Dxt, ChannelExpansionUsesTheIntegerFormulas) {
  const int five[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
                        132, 140, 148, 156, 164, 173, 181, 189, 197, 205, 214, 222, 230, 238, 247, 255};
  for (int x = 0; x < 32; ++x) {
    // Red is bits 11-15; every index 0 shows c0.
    auto img = decompress_dxt1(le(U16(x << 11 | 1), U16{0}, 0u), 1, 1);
    EXPECT_EQ(img[0], five[x]) << "5-bit " << x;
    EXPECT_EQ(img[2], 8) << "blue 1";
  }
  for (int x = 0; x < 64; ++x) {
    auto img = decompress_dxt1(le(U16(x << 5 | 0x8000), U16{0}, 0u), 1, 1);
    // The 6-bit shift formula equals exact rounding except at 53, where 214.52 would round to 215
    // but the shifts give 214. The decoders must reproduce that value.
    const int exact = static_cast<int>(std::lround(x * 255.0 / 63.0));
    EXPECT_EQ(img[1], x == 53 ? 214 : exact) << "6-bit " << x;
  }
}

// The selector 0b11100100 is read two bits at a time from the low end, so the four texels of the
// first row take indices 0, 1, 2 and 3. A single row is enough to see every palette entry.
TEST(Dxt, ColourModes) {
  // Four colours (c0 > c1): red, blue and the two thirds between them.
  auto four = decompress_dxt1(le(U16{0xF800}, U16{0x001F}, 0b11100100u), 4, 1);
  EXPECT_EQ(pixel(four, 4, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(four, 4, 1, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixel(four, 4, 2, 0), (Pixel{170, 0, 85, 255}));
  EXPECT_EQ(pixel(four, 4, 3, 0), (Pixel{85, 0, 170, 255}));
  // Three colours (c0 <= c1) in DXT1: the midpoint and transparent black.
  auto three = decompress_dxt1(le(U16{0x001F}, U16{0xF800}, 0b11100100u), 4, 1);
  // 255 / 2 truncates to 127.
  EXPECT_EQ(pixel(three, 4, 2, 0), (Pixel{127, 0, 127, 255}));
  EXPECT_EQ(pixel(three, 4, 3, 0), (Pixel{0, 0, 0, 0}));
  // Equal endpoints fall into three-colour mode, so index 3 is transparent throughout.
  auto zero = decompress_dxt1(le(U16{0}, U16{0}, 0xFFFFFFFFu), 4, 4);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(zero[i * 4 + 3], 0);
  // DXT3 and DXT5 stay in four-colour mode whatever the order.
  auto dxt3 = decompress_dxt3(le(0ull, U16{0x001F}, U16{0xF800}, 0b11100100u), 4, 1);
  // Index 3 is a third of c0 (blue) and two thirds of c1 (red), where DXT1 would give transparent
  // black. The alpha of 0 comes from the zeroed alpha half.
  EXPECT_EQ(pixel(dxt3, 4, 3, 0), (Pixel{170, 0, 85, 0}));
  auto dxt5 = decompress_dxt5(le(std::uint8_t{255}, std::uint8_t{255}, Bytes(6, 0), U16{0x001F}, U16{0xF800},
                                 0b11100100u),
                              4, 1);
  EXPECT_EQ(pixel(dxt5, 4, 3, 0), (Pixel{170, 0, 85, 255}));
}

TEST(Dxt, SolidBlockFillsEveryPixel) {
  auto img = decompress_dxt1(le(U16{0xF800}, U16{0x001F}, 0u), 4, 4);
  ASSERT_EQ(img.size(), 64u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(pixel(img, 4, i % 4, i / 4), (Pixel{255, 0, 0, 255}));
}

TEST(Dxt, AlphaBlocks) {
  // DXT3: nibble per texel, low nibble first.
  auto dxt3 = decompress_dxt3(le(std::uint8_t{0xFF}, Bytes(7, 0), U16{0xFFFF}, U16{0}, 0u), 4, 4);
  EXPECT_EQ(dxt3[3], 255);
  EXPECT_EQ(dxt3[7], 255);
  EXPECT_EQ(dxt3[11], 0);
  // The low nibble 1 gives 17 for the first texel and the high nibble 5 gives 85 for the second.
  auto nibbles = decompress_dxt3(le(std::uint8_t{0x51}, Bytes(7, 0), U16{0xFFFF}, U16{0}, 0u), 4, 4);
  EXPECT_EQ(nibbles[3], 17);
  EXPECT_EQ(nibbles[7], 85);

  // DXT5: a0 = 255, a1 = 0, every index 0.
  auto opaque = decompress_dxt5(le(std::uint8_t{255}, std::uint8_t{0}, Bytes(6, 0), U16{0}, U16{0}, 0u), 4, 4);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(opaque[i * 4 + 3], 255);
  // Texel p takes the index at bits 3p..3p+2; check both interpolation modes on indices 0..7.
  std::uint64_t bits = 0;
  // Texel p gets index p, so the first two rows run through all eight indices. The image is 4
  // wide, which makes output pixel p the same as texel p.
  for (std::uint64_t p = 0; p < 8; ++p) bits |= p << (3 * p);
  Bytes idx(6);
  for (int i = 0; i < 6; ++i) idx[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  auto seven = decompress_dxt5(le(std::uint8_t{200}, std::uint8_t{60}, idx, 0ull), 4, 4);
  // Index 2 is (6 * 200 + 60) / 7 = 180 in this mode; with 10 and 80 it is (4 * 10 + 80) / 5 = 24.
  const int expect7[8] = {200, 60, 180, 160, 140, 120, 100, 80};
  auto five = decompress_dxt5(le(std::uint8_t{10}, std::uint8_t{80}, idx, 0ull), 4, 4);
  const int expect5[8] = {10, 80, 24, 38, 52, 66, 0, 255};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(seven[p * 4 + 3], expect7[p]) << p;
    EXPECT_EQ(five[p * 4 + 3], expect5[p]) << p;
  }
}

TEST(Dxt, ShortDataLeavesTransparentBlack) {
  // Shorter than the first block: the whole image is zero.
  auto none = decompress_dxt1(Bytes(7, 0xFF), 8, 8);
  EXPECT_EQ(none, Bytes(256, 0));
  // One block of two: the left half is painted, the right half is not.
  auto half = decompress_dxt5(le(std::uint8_t{255}, std::uint8_t{0}, Bytes(6, 0), U16{0xFFFF}, U16{0}, 0u, Bytes(15, 0xFF)),
                              8, 4);
  // The second block has 15 of its 16 bytes, all 0xFF, so painting it from partial data would
  // leave visible pixels at x = 4.
  EXPECT_EQ(pixel(half, 8, 3, 3), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(half, 8, 4, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_TRUE(decompress_dxt1({}, 0, 100).empty());
  EXPECT_TRUE(decompress_dxt3({}, 100, 0).empty());
}

TEST(Dxt, MatchesTexelByTexelDecoding) {
  // The fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 3}, {4, 4}, {5, 7}, {13, 6}, {16, 16}, {9, 17}};
  for (int kind : {1, 3, 5}) {
    for (auto [w, h] : sizes) {
      // Sides are rounded up to whole blocks: 5x7 needs 2 * 2 = 4.
      const std::size_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
      Bytes data(blocks * (kind == 1 ? 8 : 16));
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      // Whole data, and data cut inside the last block.
      for (std::size_t len : {data.size(), data.size() - 3}) {
        Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_EQ(decode(kind, cut, w, h), reference(kind, cut, w, h))
            << "DXT" << kind << " " << w << "x" << h << " with " << len << " bytes";
      }
    }
  }
}

// The vector decoders against the portable ones and the texel-by-texel transcription, on random
// sizes and lengths. Bytes are drawn mostly from 0x00, 0xFF and their neighbours, so that equal
// endpoints (both colour and alpha modes), extreme channels and every index occur often.
TEST(Dxt, VectorAndPortableDecodersAgree) {
  namespace paths = kestrine_dat::dxt_paths;
  std::mt19937 rng(2024);
  auto byte = [&]() -> std::uint8_t {
    switch (rng() % 4) {
      case 0: return 0x00;
      case 1: return 0xFF;
      case 2: return static_cast<std::uint8_t>(rng() % 2 ? rng() % 4 : 0xFC + rng() % 4);
      default: return static_cast<std::uint8_t>(rng());
    }
  };
  const std::pair<int, paths::Codec> codecs[] = {
      {1, paths::Codec::Dxt1}, {3, paths::Codec::Dxt3}, {5, paths::Codec::Dxt5}};
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t w = 1 + rng() % 40, h = 1 + rng() % 24;
    for (auto [kind, codec] : codecs) {
      const std::size_t full = ((w + 3) / 4) * ((h + 3) / 4) * (kind == 1 ? 8 : 16);
      // Every third round drops up to full - 1 bytes, so at least one byte is left and the cut can
      // fall in any block.
      Bytes data(full - (round % 3 == 0 ? rng() % full : 0));
      for (auto& b : data) b = byte();
      const Bytes expected = reference(kind, data, w, h);
      // The portable result is held against the reference first, so the messages tell whether both
      // paths departed from it or only the vector one.
      const Bytes portable = paths::portable(codec, data, w, h);
      EXPECT_EQ(portable, expected) << "portable DXT" << kind << " " << w << "x" << h << ", " << data.size();
      EXPECT_EQ(paths::vector(codec, data, w, h), portable)
          << "vector DXT" << kind << " " << w << "x" << h << ", " << data.size();
    }
  }
}
