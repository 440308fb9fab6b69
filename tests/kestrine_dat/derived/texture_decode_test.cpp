// Textures decoded through a source: the palette from the texture's namespace, and which
// failure says what.
#include "kestrine_dat/derived/texture_decode.hpp"

#include <gtest/gtest.h>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "le_bytes.hpp"
#include "memory_source.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_test::MemorySource;

namespace {

constexpr std::uint32_t TEXTURE_ID = 0x06000001;
// The texture's bytes end with this id, so decoding has to look the palette up in the source; the
// pixels alone are just indices.
constexpr std::uint32_t PALETTE_ID = 0x04001000;
using U8 = std::uint8_t;

// A 3 x 1 P8 texture naming PALETTE_ID.
Bytes p8_texture() { return le(TEXTURE_ID, 0u, 3, 1, 41u, 3, U8{2}, U8{0}, U8{1}, PALETTE_ID); }

}  // namespace

TEST(TextureDecode, APaletteComesFromTheTexturesNamespace) {
  MemorySource src;
  src.add("eor/portal", TEXTURE_ID, p8_texture());
  src.add("eor/portal", PALETTE_ID,
          *kestrine_common::bin::pack(Palette{PALETTE_ID, {0xFFFF0000, 0x8000FF00, 0xFF0000FF}}));
  src.add("my/mod", TEXTURE_ID, p8_texture());  // its namespace holds no palette

  // Both entry points must give the same image: one reads the texture's bytes from the source, the
  // other is handed them and uses the source for the palette.
  for (bool fetched : {false, true}) {
    SCOPED_TRACE(fetched);
    auto image = fetched ? fetch_texture(src, "eor/portal", TEXTURE_ID)
                         : decode_texture(p8_texture(), src, "eor/portal", TEXTURE_ID);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->format, SurfacePixelFormat::P8);
    // Palette entries are 0xAARRGGBB and the output is R, G, B, A. The pixels are indices 2, 0 and
    // 1: entry 2, 0xFF0000FF, becomes 0, 0, 255, 255, and entry 1, 0x8000FF00, becomes 0, 255, 0,
    // 128, keeping its half alpha.
    EXPECT_EQ(image->rgba, (Bytes{0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 128}));
  }

  struct Case {
    std::string name;
    Result<TextureImage> result;
    DatError::Kind kind;
    std::string text_start;
  };
  // The calls run while the table is built, so src must already hold its files. A missing palette
  // is Other and names the texture, whereas a missing texture is NotFound; callers can tell the
  // two apart by kind.
  const std::vector<Case> cases{
      {"no palette in the namespace", fetch_texture(src, "my/mod", TEXTURE_ID), DatError::Kind::Other,
       "Other error: texture 0x06000001: "},
      {"no texture file", fetch_texture(src, "eor/portal", 0x06000002), DatError::Kind::NotFound,
       "File ID 06000002 not found in provider"},
      {"bytes that are no texture", decode_texture(Bytes{1, 2, 3}, src, "eor/portal", TEXTURE_ID),
       DatError::Kind::BinRead, "Binary read error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.result.error().debug();
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(c.result.error().to_string().rfind(c.text_start, 0), 0u) << c.result.error().to_string();
  }
}
