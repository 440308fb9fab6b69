// The imaging and audio kinds through the command, on the sample world: JSON dumps, PNG
// export read back with libpng, WAV export read by standard readers.
#include <png.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "le_bytes.hpp"
#include "cli_fixtures.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;
using kestrine_test::TempDir;

namespace {

// The sample world; every entry these tests read is the portal database's.
struct SampleWorld : kestrine_test::SampleWorldDir {
  // This one-argument cat hides the base's version, so the call has to name SampleWorldDir to
  // reach it; dump below works the same way.
  [[nodiscard]] Bytes cat(std::uint32_t id) const { return SampleWorldDir::cat(portal, id); }
  [[nodiscard]] nlohmann::json dump(std::uint32_t id) const { return SampleWorldDir::dump(portal, id); }
  static std::string fmt_id(std::uint32_t id) { return hex_id(id); }
};

// A decoded image: four bytes a pixel, rows from the top with no padding, so rgba holds width x
// height x 4 bytes.
struct Png {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};
// Uses libpng's two-step reading: the first call reads the header and fills in the size, the
// second decodes into a buffer the caller provides. Either step failing gives nullopt.
std::optional<Png> read_png(const std::filesystem::path& path) {
  png_image image{};
  // libpng checks this field first and refuses the image if it is not set.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Asks for conversion to RGBA whatever the file stores. It must come before PNG_IMAGE_SIZE,
  // which depends on the format: 64 x 64 pixels need 16384 bytes.
  image.format = PNG_FORMAT_RGBA;
  Png out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace

TEST(CliImaging, ExportedPngsHoldTheDecodedPixels) {
  SampleWorld w;
  // Lets the decoder fetch a palette by its id, read through the command like the textures; a
  // failed parse is passed on as a DatError.
  const auto palettes = [&](std::uint32_t id) -> Result<Palette> {
    auto p = Palette::unpack(w.cat(id));
    if (!p) return std::unexpected(DatError(p.error()));
    return *p;
  };
  std::set<std::string> formats;
  // Ten ids, and the set checked after the loop has ten names, so each texture must have a format
  // of its own.
  for (std::uint32_t id = 0x06000001; id <= 0x0600000A; ++id) {
    const auto png = w.dir / (SampleWorld::fmt_id(id) + ".png");
    auto r = run_cli({"export", w.portal, SampleWorld::fmt_id(id), "-o", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto texture = Texture::unpack(w.cat(id));
    ASSERT_TRUE(texture);
    formats.insert(to_string(texture->format()));
    auto expected = texture->to_rgba8(palettes);
    ASSERT_TRUE(expected) << expected.error().to_string();
    auto read = read_png(png);
    ASSERT_TRUE(read) << png;
    EXPECT_EQ(read->width, 64u);
    EXPECT_EQ(read->height, 64u);
    // The expected pixels come from the library's decoder on the same entry. This shows that
    // export and the PNG file change nothing; it does not test the decoder itself.
    EXPECT_EQ(read->rgba, *expected) << to_string(texture->format());
  }
  EXPECT_EQ(formats, (std::set<std::string>{"P8", "R8G8B8", "A8R8G8B8", "A8", "Index16", "CustomLscapeR8G8B8",
                                            "CustomLscapeAlpha", "Dxt1", "Dxt3", "Dxt5"}));
}

TEST(CliImaging, DumpsEveryKind) {
  SampleWorld w;
  auto image = w.dump(0x08000001);
  EXPECT_EQ(image["texture_refs"]["orig_texture_id"], 0x05000001);
  EXPECT_EQ(image["texture_refs"]["orig_palette_id"], 0x04000001);
  EXPECT_TRUE(image["color_value"].is_null());
  auto solid = w.dump(0x08000002);
  // The two surfaces mirror each other: the first has texture references and a null colour, this
  // one a colour and null references.
  EXPECT_TRUE(solid["texture_refs"].is_null());
  EXPECT_EQ(solid["color_value"], 0xFF8B6442u);
  EXPECT_EQ(solid["translucency"], 0.5);
  EXPECT_EQ(w.dump(0x05000001)["textures"].size(), 10u);
  EXPECT_EQ(w.dump(0x04000001)["colors"].size(), 256u);
  EXPECT_EQ(w.dump(0x0F000001)["palettes"], nlohmann::json::array({0x04000001, 0x04000002}));
  auto glyphs = w.dump(0x40000001)["glyphs"];
  // Stops before glyphs[0] is read from a list of the wrong size. 95 glyphs starting at 0x20 match
  // the printable ASCII range, 0x20 to 0x7E.
  ASSERT_EQ(glyphs.size(), 95u);
  EXPECT_EQ(glyphs[0]["unicode"], 0x20);
  EXPECT_EQ(glyphs[0]["horizontal_offset_after"], 1);
  auto texture = w.dump(0x06000001);
  EXPECT_EQ(texture["format_raw"], 41);
  EXPECT_EQ(texture["default_palette_id"], 0x04000001);
  // One byte a pixel, written as two hex digits: 64 x 64 x 2 = 8192 characters.
  EXPECT_EQ(texture["source_data"].get<std::string>().size(), 64u * 64 * 2);
  EXPECT_TRUE(w.dump(0x06000002)["default_palette_id"].is_null());
  auto table = w.dump(0x20000001);
  EXPECT_EQ(table["sounds"]["18"]["entries"][0]["wave_did"], 0x0A000001);
  EXPECT_EQ(table["hashes"]["18"], nlohmann::json::array({1, 0, 0}));
  auto wave = w.dump(0x0A000001);
  EXPECT_EQ(wave["header_size"], 18);
  // The 18 bytes of header_size appear as 36 hex digits.
  EXPECT_EQ(wave["header"], "010001002256000044ac000002001000" "0000");
}

TEST(CliImaging, BadTexturesFailWithOneErrorLine) {
  TempDir dir;
  using kestrine_test::le;
  // Both files start with the same five values and differ from the sixth: -1 must fail an
  // assertion, while 99 with only four bytes after it must fail inside source_data, with the field
  // named.
  struct Case {
    Bytes file;
    const char* error;
  } cases[] = {
      {le(0x06000001u, 0u, 4, 4, 20u, -1), "error: Binary read error: assertion failed"},
      {le(0x06000001u, 0u, 4, 4, 20u, 99, 0u), "While parsing field 'source_data' in Texture"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, which works because run_cli has finished with it before
    // the next round.
    kestrine_test::write_file(dir / "t.bin", c.file);
    auto r = run_cli({"parse", "--as", "texture", (dir / "t.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST(CliAudio, ExportedWavIsReadByStandardReaders) {
  SampleWorld w;
  const auto wav = w.dir / "tone.wav";
  auto r = run_cli({"export", w.portal, "0x0A000001", "-o", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto wave = Wave::unpack(w.cat(0x0A000001));
  ASSERT_TRUE(wave);
  // The exported file must be exactly what the library builds; the two programs below then judge
  // that format independently.
  EXPECT_EQ(kestrine_test::read_file(wav), wave->to_riff_wav());

  // Python's wave module: channels, sample width, rate and frame count.
  const std::string py = "python3 -c \"import wave,sys; f=wave.open(sys.argv[1]); "
                         "print(f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes())\" '" +
                         wav.string() + "'";
  FILE* p = popen(py.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  // fgets gets nothing if python3 cannot start or read the file, so the test then fails here and
  // is not skipped.
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  // pclose waits for the program and returns its exit status, so it has to follow the read.
  EXPECT_EQ(pclose(p), 0);
  // One channel, 2 bytes a sample, 22050 frames a second and 44100 frames in all; 44100 / 22050 is
  // the 2 seconds that sox must report.
  EXPECT_STREQ(line, "1 2 22050 44100\n");

  // sox agrees on the duration.
  FILE* s = popen(("sox --i -D '" + wav.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(s, nullptr);
  char duration[64] = {};
  ASSERT_NE(std::fgets(duration, sizeof duration, s), nullptr);
  EXPECT_EQ(pclose(s), 0);
  EXPECT_STREQ(duration, "2.000000\n");
}
