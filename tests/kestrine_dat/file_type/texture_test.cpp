#include "kestrine_dat/file_type/texture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

namespace {

using U8 = std::uint8_t;
constexpr std::uint32_t PALETTE_ID = 0x04001000;

Texture make(SurfacePixelFormat f, std::int32_t w, std::int32_t h, Bytes data,
             std::optional<std::uint32_t> palette = std::nullopt) {
  Texture t;
  t.id = 0x06000001;
  t.width = w;
  t.height = h;
  t.format_raw = static_cast<std::uint32_t>(f);
  t.length = static_cast<std::int32_t>(data.size());
  t.source_data = std::move(data);
  t.default_palette_id = palette;
  return t;
}

// A provider that serves one palette and counts its calls.
struct CountingProvider {
  Palette palette;
  int calls = 0;
  std::uint32_t asked = 0;
  PaletteProvider fn() {
    return [this](std::uint32_t id) -> Result<Palette> {
      ++calls;
      asked = id;
      return palette;
    };
  }
};

Palette rgb_palette() { return Palette{PALETTE_ID, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}}; }

}  // namespace

TEST(Texture, ParsesHeaderAndOptionalPaletteId) {
  // P8 carries a palette id after the payload; other formats stop after it.
  auto p8 = Texture::unpack(le(0x06000001u, 7u, 3, 1, 41u, 3, U8{0}, U8{1}, U8{2}, PALETTE_ID, 0xDEADu));
  ASSERT_TRUE(p8) << p8.error().to_string();
  EXPECT_EQ(p8->_unknown, 7u);
  EXPECT_EQ(p8->format(), SurfacePixelFormat::P8);
  EXPECT_EQ(p8->source_data, (Bytes{0, 1, 2}));
  EXPECT_EQ(p8->default_palette_id, PALETTE_ID);

  auto lscape = Texture::unpack(le(0x06000002u, 0u, 2, 2, 243u, 12, Bytes(12, 0xFF)));
  ASSERT_TRUE(lscape);
  EXPECT_EQ(lscape->width, 2);
  EXPECT_EQ(lscape->height, 2);
  EXPECT_FALSE(lscape->default_palette_id);
}

TEST(Texture, ParseFailuresNameTheField) {
  const Bytes full = le(0x06000001u, 0u, 1, 1, 101u, 2, U8{0}, U8{0}, PALETTE_ID);
  struct Case {
    std::size_t keep;
    const char* field;
  } cases[] = {{0, "id"},     {6, "_unknown"},      {8, "width"},       {15, "height"},
               {16, "format_raw"}, {22, "length"}, {25, "source_data"}, {29, "default_palette_id"}};
  for (const auto& c : cases) {
    auto t = Texture::unpack(std::span(full).first(c.keep));
    ASSERT_FALSE(t) << c.field;
    EXPECT_NE(t.error().to_string().find(std::string("While parsing field '") + c.field + "' in Texture"),
              std::string::npos)
        << t.error().to_string();
  }
  EXPECT_TRUE(Texture::unpack(full));
}

TEST(Texture, NegativeLengthIsACountError) {
  auto t = Texture::unpack(le(0x06000001u, 0u, 1, 1, 20u, -1, Bytes(64, 0)));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), DatError::Kind::BinRead);
  EXPECT_NE(t.error().to_string().find("count -1 out of range of usize"), std::string::npos) << t.error().to_string();
}

TEST(Texture, PackReadsBack) {
  auto t = make(SurfacePixelFormat::Index16, 2, 1, le(std::uint16_t{1}, std::uint16_t{0}), PALETTE_ID);
  auto bytes = kestrine_common::bin::pack(t);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, le(0x06000001u, 0u, 2, 1, 101u, 4, std::uint16_t{1}, std::uint16_t{0}, PALETTE_ID));
  auto back = Texture::unpack(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source_data, t.source_data);
}

TEST(Texture, FormatTextualForm) {
  EXPECT_EQ(to_string(SurfacePixelFormat::R5G6B5), "R5G6B5");
  EXPECT_EQ(to_string(SurfacePixelFormat::Dxt1), "Dxt1");
  EXPECT_EQ(to_string(SurfacePixelFormat::CustomLscapeAlpha), "CustomLscapeAlpha");
  EXPECT_EQ(to_string(static_cast<SurfacePixelFormat>(7)), "Other(7)");
  EXPECT_EQ(static_cast<std::uint32_t>(SurfacePixelFormat::Dxt5), 0x35545844u);
  EXPECT_TRUE(is_named(SurfacePixelFormat::Index16));
  EXPECT_FALSE(is_named(static_cast<SurfacePixelFormat>(0x31545845)));
}

TEST(Texture, DecodesEveryDirectFormat) {
  struct Case {
    SurfacePixelFormat format;
    std::int32_t w, h;
    Bytes data;
    Bytes rgba;
  } cases[] = {
      {SurfacePixelFormat::R8G8B8, 1, 1, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 0xFF}},
      {SurfacePixelFormat::CustomLscapeR8G8B8, 2, 2, {0xFF, 0, 0, 0, 0xFF, 0, 1, 2, 3, 4, 5, 6},
       {255, 0, 0, 255, 0, 255, 0, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
      {SurfacePixelFormat::A8R8G8B8, 2, 1, {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40},
       {3, 2, 1, 4, 0x30, 0x20, 0x10, 0x40}},
      {SurfacePixelFormat::A8, 2, 1, {0x00, 0x7F}, {0, 0, 0, 255, 0x7F, 0x7F, 0x7F, 255}},
      {SurfacePixelFormat::CustomLscapeAlpha, 1, 1, {0x42}, {0x42, 0x42, 0x42, 255}},
      // Bytes beyond the image are ignored.
      {SurfacePixelFormat::A8, 1, 1, {9, 8, 7}, {9, 9, 9, 255}},
      {SurfacePixelFormat::R8G8B8, 0, 5, {}, {}},
  };
  for (const auto& c : cases) {
    CountingProvider p{rgb_palette()};
    auto out = make(c.format, c.w, c.h, c.data).to_rgba8(p.fn());
    ASSERT_TRUE(out) << to_string(c.format) << ": " << out.error().to_string();
    EXPECT_EQ(*out, c.rgba) << to_string(c.format);
    EXPECT_EQ(p.calls, 0) << "the provider is only for palettised formats";
  }
}

TEST(Texture, DecodesThroughThePalette) {
  CountingProvider p{rgb_palette()};
  auto out = make(SurfacePixelFormat::P8, 3, 1, {0, 1, 2}, PALETTE_ID).to_rgba8(p.fn());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}));
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(p.asked, PALETTE_ID);

  p.palette.colors = {0x80102030, 0, 0, 0x11223344};  // alpha comes from the top byte
  auto wide = make(SurfacePixelFormat::Index16, 2, 1, le(std::uint16_t{3}, std::uint16_t{0}), PALETTE_ID)
                  .to_rgba8(p.fn());
  ASSERT_TRUE(wide) << wide.error().to_string();
  EXPECT_EQ(*wide, (Bytes{0x22, 0x33, 0x44, 0x11, 0x10, 0x20, 0x30, 0x80}));
  EXPECT_EQ(p.calls, 2);
}

TEST(Texture, PaletteFailures) {
  // Index equal to the palette length.
  CountingProvider p{rgb_palette()};
  auto out = make(SurfacePixelFormat::P8, 2, 1, {0, 3}, PALETTE_ID).to_rgba8(p.fn());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), TextureDecodeError::Kind::PaletteIndexOutOfRange);
  EXPECT_EQ(out.error().to_string(), "pixel index out of palette range");
  // 16-bit indices beyond a 256-colour palette.
  p.palette.colors.assign(256, 0xFF000000);
  auto wide = make(SurfacePixelFormat::Index16, 1, 1, le(std::uint16_t{256}), PALETTE_ID).to_rgba8(p.fn());
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind(), TextureDecodeError::Kind::PaletteIndexOutOfRange);

  // No palette id: the provider is not called.
  p.calls = 0;
  auto missing = make(SurfacePixelFormat::P8, 1, 1, {0}).to_rgba8(p.fn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "palettized format but no DefaultPaletteId in header");
  EXPECT_EQ(p.calls, 0);

  // The provider's error travels inside PaletteFetch; an empty provider fails the same way.
  PaletteProvider failing = [](std::uint32_t id) -> Result<Palette> { return not_found(id); };
  for (const auto& provider : {failing, PaletteProvider{}}) {
    auto fetch = make(SurfacePixelFormat::P8, 1, 1, {0}, PALETTE_ID).to_rgba8(provider);
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().to_string(), "palette fetch failed: File ID 04001000 not found in provider");
    ASSERT_TRUE(fetch.error().get<TextureDecodeError::PaletteFetch>());
    EXPECT_EQ(fetch.error().get<TextureDecodeError::PaletteFetch>()->error.kind(), DatError::Kind::NotFound);
  }
}

TEST(Texture, ShortPayloadsFail) {
  struct Case {
    SurfacePixelFormat format;
    std::size_t needed;  // bytes for a 4 x 4 image
  } cases[] = {
      {SurfacePixelFormat::R8G8B8, 48},  {SurfacePixelFormat::CustomLscapeR8G8B8, 48},
      {SurfacePixelFormat::A8R8G8B8, 64}, {SurfacePixelFormat::A8, 16},
      {SurfacePixelFormat::CustomLscapeAlpha, 16}, {SurfacePixelFormat::P8, 16},
      {SurfacePixelFormat::Index16, 32},
  };
  for (const auto& c : cases) {
    CountingProvider p{Palette{PALETTE_ID, std::vector<std::uint32_t>(256, 0xFF000000)}};
    auto ok = make(c.format, 4, 4, Bytes(c.needed, 0), PALETTE_ID).to_rgba8(p.fn());
    EXPECT_TRUE(ok) << to_string(c.format);
    auto short_by_one = make(c.format, 4, 4, Bytes(c.needed - 1, 0), PALETTE_ID).to_rgba8(p.fn());
    ASSERT_FALSE(short_by_one) << to_string(c.format);
    EXPECT_EQ(short_by_one.error().to_string(), "source_data too short for declared width/height");
  }
}

// A truncated block-compressed payload shows the blocks it holds; the rest is transparent black.
TEST(Texture, ShortBlockPayloadsDecodePartially) {
  const Bytes red = le(std::uint16_t{0xF800}, std::uint16_t{0}, 0u);  // every texel c0
  const Bytes opaque_red = le(U8{255}, U8{255}, Bytes(6, 0), red);     // DXT3: alpha 15 for texels 0-3
  struct Case {
    SurfacePixelFormat format;
    Bytes block;
    int alpha;  // of texel (0, 0)
  } cases[] = {{SurfacePixelFormat::Dxt1, red, 255},
               {SurfacePixelFormat::Dxt3, opaque_red, 255},
               {SurfacePixelFormat::Dxt5, le(U8{200}, U8{0}, Bytes(6, 0), red), 200}};
  for (const auto& c : cases) {
    // 8 x 8 is four blocks; the payload holds two and a half.
    const Bytes payload = le(c.block, c.block, Bytes(c.block.begin(), c.block.begin() + 5));
    auto out = make(c.format, 8, 8, payload).to_rgba8();
    ASSERT_TRUE(out) << to_string(c.format) << ": " << out.error().to_string();
    ASSERT_EQ(out->size(), 256u);
    for (std::size_t y = 0; y < 8; ++y) {
      for (std::size_t x = 0; x < 8; ++x) {
        const std::uint8_t* px = out->data() + (y * 8 + x) * 4;
        const bool painted = y < 4;
        EXPECT_EQ(px[0], painted ? 255 : 0) << to_string(c.format) << " " << x << "," << y;
        EXPECT_EQ(px[1] | px[2], 0);
        if (painted && y == 0) {
          EXPECT_EQ(px[3], c.alpha) << to_string(c.format) << " " << x;
        }
        if (!painted) {
          EXPECT_EQ(px[3], 0);
        }
      }
    }
    // Shorter than the first block: the whole image, all zero.
    auto none = make(c.format, 8, 8, Bytes(c.block.size() - 1, 0xFF)).to_rgba8();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Bytes(256, 0));
  }
}

// A short payload gets an image of at most MAX_PARTIAL_BLOCK_PIXELS, and above
// PARTIAL_BLOCK_FLOOR_PIXELS only while its blocks cover at least 1 / PARTIAL_BLOCK_MAX_SPREAD
// of it; beyond that it is a short read, and only a payload holding every block gets a larger
// image.
TEST(Texture, PartialBlockDecodingHasACeiling) {
  static_assert(Texture::MAX_PARTIAL_BLOCK_PIXELS == 4096 * 4096);
  static_assert(Texture::PARTIAL_BLOCK_FLOOR_PIXELS == 256 * 256);
  static_assert(Texture::PARTIAL_BLOCK_MAX_SPREAD == 16);
  const Bytes white = le(std::uint16_t{0xFFFF}, std::uint16_t{0}, 0u);  // DXT1, every texel c0
  struct Case {
    SurfacePixelFormat format;
    std::int32_t w, h;
    std::size_t blocks;  // whole blocks in the payload, which also holds half a block more
    bool decodes;
  } cases[] = {
      // At or below the floor, any payload.
      {SurfacePixelFormat::Dxt1, 256, 256, 0, true},
      {SurfacePixelFormat::Dxt3, 256, 256, 1, true},
      {SurfacePixelFormat::Dxt5, 65536, 1, 1, true},
      // Above it, a sixteenth of the blocks (DXT3/5 blocks are 16 bytes, the rule counts blocks).
      {SurfacePixelFormat::Dxt1, 260, 256, 1, false},
      {SurfacePixelFormat::Dxt1, 1024, 1024, 4096, true},
      {SurfacePixelFormat::Dxt1, 1024, 1024, 4095, false},
      {SurfacePixelFormat::Dxt3, 1024, 1024, 4096, true},
      {SurfacePixelFormat::Dxt5, 1024, 1024, 4095, false},
      {SurfacePixelFormat::Dxt1, 4096, 4096, 65536, true},
      {SurfacePixelFormat::Dxt1, 4096, 4096, 1, false},
      // Above the ceiling, however much of the image the payload covers.
      {SurfacePixelFormat::Dxt1, 4100, 4096, 1025 * 1024 - 1, false},
      {SurfacePixelFormat::Dxt3, 4, 4096 * 1024 + 1, 1024 * 1024, false},
      {SurfacePixelFormat::Dxt5, 4096 * 4096 + 1, 1, 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    const std::size_t block_bytes = c.format == SurfacePixelFormat::Dxt1 ? 8 : 16;
    Bytes payload;
    for (std::size_t i = 0; i < c.blocks; ++i) {
      if (block_bytes == 16) payload.insert(payload.end(), 8, 0xFF);  // opaque alpha
      payload.insert(payload.end(), white.begin(), white.end());
    }
    payload.insert(payload.end(), block_bytes / 2, 0xFF);
    auto out = make(c.format, c.w, c.h, payload).to_rgba8();
    const std::string what = fmt::format("{} {}x{} with {} blocks", to_string(c.format), c.w, c.h, c.blocks);
    ASSERT_EQ(out.has_value(), c.decodes) << what;
    if (!out) {
      EXPECT_EQ(out.error().kind(), TextureDecodeError::Kind::ShortRead) << what;
      continue;
    }
    ASSERT_EQ(out->size(), std::size_t(c.w) * std::size_t(c.h) * 4) << what;
    // The first block is drawn (when there is one), the last pixel is filler.
    if (c.blocks > 0) {
      EXPECT_EQ(Bytes(out->begin(), out->begin() + 4), (Bytes{255, 255, 255, 255})) << what;
    }
    EXPECT_EQ(Bytes(out->end() - 4, out->end()), Bytes(4, 0)) << what;
  }

  // Every block present: 4 x 4,194,305 is above the ceiling and decodes (all-zero DXT1 blocks
  // are opaque black).
  const std::int32_t tall = 4096 * 1024 + 1;
  auto whole = make(SurfacePixelFormat::Dxt1, 4, tall, Bytes(std::size_t{tall / 4 + 1} * 8, 0)).to_rgba8();
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->size(), std::size_t{4} * tall * 4);
  EXPECT_EQ(whole->back(), 255);
}

TEST(Texture, UnsupportedFormats) {
  struct Case {
    std::uint32_t raw;
    const char* text;
  } cases[] = {{23, "unsupported pixel format: R5G6B5"},
               {26, "unsupported pixel format: A4R4G4B4"},
               {0, "unsupported pixel format: Unknown"},
               {7, "unsupported pixel format: Other(7)"},
               {0x32545844, "unsupported pixel format: Other(844388420)"}};
  for (const auto& c : cases) {
    auto t = make(SurfacePixelFormat::A8, 2, 2, Bytes(16, 0));
    t.format_raw = c.raw;
    auto out = t.to_rgba8();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), TextureDecodeError::Kind::UnsupportedFormat);
    EXPECT_EQ(out.error().to_string(), c.text);
  }
}

TEST(Texture, HostileDimensions) {
  // The pixel count overflows before the format is looked at.
  auto overflow = make(SurfacePixelFormat::R5G6B5, -1, -1, {}).to_rgba8();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "width * height overflowed usize");
  // Huge images with a few bytes of data fail as short reads, without allocating them:
  // a negative side, and a 16-byte block-compressed payload claiming 60,000 x 60,000 pixels.
  struct Case {
    SurfacePixelFormat format;
    std::int32_t w, h;
  } cases[] = {{SurfacePixelFormat::A8, -1, 1},           {SurfacePixelFormat::R8G8B8, 0x7FFFFFFF, 0x7FFFFFFF},
               {SurfacePixelFormat::Dxt1, 60000, 60000},  {SurfacePixelFormat::Dxt5, 60000, 60000},
               {SurfacePixelFormat::Dxt1, -1, 1},         {SurfacePixelFormat::Dxt3, 0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    const Bytes file = le(0x06000001u, 0u, c.w, c.h, static_cast<std::uint32_t>(c.format), 16, Bytes(16, 0xAB));
    auto t = Texture::unpack(file);
    ASSERT_TRUE(t);
    auto out = t->to_rgba8();
    ASSERT_FALSE(out) << to_string(c.format) << " " << c.w << "x" << c.h;
    EXPECT_EQ(out.error().kind(), TextureDecodeError::Kind::ShortRead);
  }
}

TEST(Texture, BlockFormatsDecodeEdgeBlocks) {
  // A 3 x 3 image is one block; 5 x 1 is two.
  Bytes block = le(std::uint16_t{0xF800}, std::uint16_t{0x001F}, 0u);
  auto small = make(SurfacePixelFormat::Dxt1, 3, 3, block).to_rgba8();
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ(small->size(), 36u);
  EXPECT_EQ((*small)[0], 255);
  auto two = make(SurfacePixelFormat::Dxt1, 5, 1, le(block, block)).to_rgba8();
  ASSERT_TRUE(two) << two.error().to_string();
  EXPECT_EQ(two->size(), 20u);
  // One block of the two: the fifth pixel is left transparent black.
  auto cut = make(SurfacePixelFormat::Dxt1, 5, 1, block).to_rgba8();
  ASSERT_TRUE(cut);
  EXPECT_EQ(Bytes(cut->begin() + 12, cut->end()), (Bytes{255, 0, 0, 255, 0, 0, 0, 0}));
}

TEST(TextureDecodeError, DisplayTexts) {
  EXPECT_EQ(TextureDecodeError(TextureDecodeError::ShortRead{}).to_string(),
            "source_data too short for declared width/height");
  EXPECT_EQ(TextureDecodeError(TextureDecodeError::DimensionOverflow{}).to_string(),
            "width * height overflowed usize");
  EXPECT_EQ(TextureDecodeError(TextureDecodeError::MissingPaletteId{}).to_string(),
            "palettized format but no DefaultPaletteId in header");
  EXPECT_EQ(TextureDecodeError(TextureDecodeError::PaletteIndexOutOfRange{}).to_string(),
            "pixel index out of palette range");
  EXPECT_EQ(TextureDecodeError(TextureDecodeError::UnsupportedFormat{SurfacePixelFormat::R5G6B5}).to_string(),
            "unsupported pixel format: R5G6B5");
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Texture, SharedRecordChecks) {
  Texture rgb;
  rgb.id = 0x06000001;
  rgb.width = rgb.height = 1;
  rgb.format_raw = static_cast<std::uint32_t>(SurfacePixelFormat::R8G8B8);
  rgb.source_data = {1, 2, 3};
  Texture p8 = rgb;
  p8.format_raw = static_cast<std::uint32_t>(SurfacePixelFormat::P8);
  p8.source_data = {7};
  p8.default_palette_id = 0x04000001;
  for (const auto& t : {rgb, p8}) kestrine_test::expect_record_checks<Texture>(*kestrine_common::bin::pack(t));
}
