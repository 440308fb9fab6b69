// terrain, normalmap and classify on the sample world: results equal the library's on the same
// records, the glTF mesh passes the Khronos validator, PNGs read back with libpng.
#include <png.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/landblock.hpp"
#include "kestrine_dat/normal_gen.hpp"
#include "kestrine_dat/surface_classify.hpp"
#include "kestrine_dat/terrain_subdiv.hpp"
#include "kestrine_dat/derived/world_terrain.hpp"
#include "gltf_validator.hpp"
#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;
using kestrine_test::validate_gltf;

namespace {

struct World : kestrine_test::SampleWorldDir {
  // A texture of the portal database as RGBA8, its palette fetched from the same database.
  [[nodiscard]] Bytes rgba(const Texture& t) const {
    // Converting a paletted texture asks for its palette by id through this callback. A palette
    // that fails to unpack is returned as an error, so the conversion fails and the test reports
    // it.
    const PaletteProvider palettes = [&](std::uint32_t id) -> Result<Palette> {
      auto p = Palette::unpack(file(portal, id));
      if (!p) return std::unexpected(DatError(p.error()));
      return *p;
    };
    auto out = t.to_rgba8(palettes);
    EXPECT_TRUE(out) << out.error().to_string();
    // A failed conversion is already recorded, so empty bytes let the caller run on to its own
    // checks.
    return out ? *out : Bytes{};
  }
};

// The mesh the command must produce for landblock (x, y) of the sample world, computed with the
// library from the records themselves.
SubdividedLandblock expected_mesh(const World& w, std::uint32_t x, std::uint32_t y, std::uint32_t factor,
                                  std::uint64_t seed, SubdivSettings settings = {}) {
  // The 81 heights of a landblock, 9 x 9 with x as the slow index, so point (x, y) is at x * 9 +
  // y. Outside the sample's area the result is empty, which leaves that edge unset below, as for a
  // command whose source lacks the neighbour.
  auto heights_of = [&](std::uint32_t bx, std::uint32_t by) -> std::optional<std::array<float, 81>> {
    if (bx < 0xA7 || bx > 0xAB || by < 0xB2 || by > 0xB6) return std::nullopt;  // the sample's 5 x 5
    // The record id holds x in the top byte, y in the next and 0xFFFF below: 0xA9 and 0xB4 give
    // 0xA9B4FFFF.
    auto lb = CellLandblock::unpack(w.file(w.cell, bx << 24 | by << 16 | 0xFFFF));
    std::array<float, 81> h{};
    // A stored height is a step of two metres, so a byte of 10 becomes 20.0.
    for (std::size_t k = 0; k < 81; ++k) h[k] = lb->height[k] * 2.0f;
    return h;
  };
  auto lb = CellLandblock::unpack(w.file(w.cell, x << 24 | y << 16 | 0xFFFF)).value();
  std::array<std::uint8_t, 81> types{}, roads{};
  // Each terrain word carries both the terrain type and the road code of its point.
  for (std::size_t k = 0; k < 81; ++k) {
    types[k] = CellLandblock::terrain_type(lb.terrain[k]);
    roads[k] = CellLandblock::road(lb.terrain[k]);
  }
  AdjacentLandblockEdges e;
  // pos_x holds the eastern neighbour's x 1 and 2, neg_x the western one's x 6 and 7.
  if (auto g = heights_of(x + 1, y)) {
    e.pos_x.emplace();
    // Row 0 reads indices 9 to 17 and row 1 reads 18 to 26. The neighbour's x 0 is left out
    // because it lies on the shared border, where this landblock has its own x 8.
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t k = 0; k < 9; ++k) (*e.pos_x)[r][k] = (*g)[(1 + r) * 9 + k];
  }
  if (auto g = heights_of(x - 1, y)) {
    e.neg_x.emplace();
    // Indices 54 to 62 and 63 to 71. Here the neighbour's x 8 is the shared border, so the two
    // columns before it are taken, the farther one first.
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t k = 0; k < 9; ++k) (*e.neg_x)[r][k] = (*g)[(6 + r) * 9 + k];
  }
  // The y edges are laid out the other way round: for each x, a pair of heights. With i = 3 the
  // pair comes from indices 28 and 29, the northern neighbour's y 1 and 2.
  if (auto g = heights_of(x, y + 1)) {
    e.pos_y.emplace();
    for (std::size_t i = 0; i < 9; ++i) (*e.pos_y)[i] = {(*g)[i * 9 + 1], (*g)[i * 9 + 2]};
  }
  // The southern neighbour gives its y 6 and 7, so i = 3 reads indices 33 and 34.
  if (auto g = heights_of(x, y - 1)) {
    e.neg_y.emplace();
    for (std::size_t i = 0; i < 9; ++i) (*e.neg_y)[i] = {(*g)[i * 9 + 6], (*g)[i * 9 + 7]};
  }
  // The optional is dereferenced unchecked, so callers must pass a landblock inside the sample's 5
  // x 5.
  std::array<float, 81> h = *heights_of(x, y);
  // The subdivision takes the landblock id with its low 16 bits zero, not the record id ending in
  // FFFF. The seed must match the command's for the meshes to be equal.
  return subdivide_landblock(h, e, factor, types, roads, x << 24 | y << 16, seed, settings).value();
}

std::string hex_id(std::uint32_t id) {
  char buf[16];
  // Ten characters and the terminating zero fit the buffer: 1 becomes 0x00000001.
  std::snprintf(buf, sizeof buf, "0x%08X", id);
  return buf;
}

// A decoded image. The requested format decides which of the two vectors is filled, and the other
// stays empty.
struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> linear;  // 16-bit grey
  Bytes bytes;                        // 8-bit in the requested format
};
std::optional<Png> read_png(const std::filesystem::path& path, png_uint_32 format) {
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // The format is set between the two read calls: libpng converts the pixels to it, and the buffer
  // size computed below depends on it.
  image.format = format;
  Png out{image.width, image.height, {}, {}};
  bool ok;
  if (format & PNG_FORMAT_FLAG_LINEAR) {
    // PNG_IMAGE_SIZE counts bytes while the vector holds 16-bit values: a 33 x 33 grey image is
    // 2178 bytes, so 1089 elements.
    out.linear.resize(PNG_IMAGE_SIZE(image) / 2);
    // A row stride of 0 means tightly packed rows, top row first. No background colour or colour
    // map is needed for these formats.
    ok = png_image_finish_read(&image, nullptr, out.linear.data(), 0, nullptr);
  } else {
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    ok = png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr);
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

TEST(CliTerrain, JsonEqualsTheLibraryWithTheNeighboursTheSourcesHold) {
  World w;
  struct Case {
    std::uint32_t x, y, factor;
    std::uint64_t seed;
    std::string id_text;
  };
  // The centre has all four neighbours, the corner of the sample area two; the id may be given
  // as the record id or as the landblock id.
  for (const auto& c : {Case{0xA9, 0xB4, 4, 0, "0xA9B4FFFF"}, Case{0xA7, 0xB2, 3, 99, "0xa7b20000"},
                        Case{0xAB, 0xB6, 1, 5, "2880897023"}}) {
    // The last case writes its id in decimal: 2880897023 is 0xABB6FFFF, the north-east corner.
    std::vector<std::string> args = {"terrain", w.cell, c.id_text, "--json"};
    // Factor and seed are passed only when they differ from 4 and 0, so the first case also pins
    // the command's defaults.
    if (c.factor != 4) args.insert(args.end(), {"--subdiv", std::to_string(c.factor)});
    if (c.seed != 0) args.insert(args.end(), {"--seed", std::to_string(c.seed)});
    auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // Computed from the raw records with the same factor and seed, so each comparison below can
    // ask for exact equality.
    const auto m = expected_mesh(w, c.x, c.y, c.factor, c.seed);
    EXPECT_EQ(j["grid_size"], m.grid_size);
    EXPECT_EQ(j["vertex_count"], m.vertex_count);
    EXPECT_EQ(j["indices"].get<std::vector<std::uint32_t>>(), m.indices);
    EXPECT_EQ(j["terrain_codes"].get<std::vector<std::uint8_t>>(), m.terrain_codes);
    EXPECT_EQ(j["road_codes"].get<std::vector<std::uint8_t>>(), m.road_codes);
    // Floats read back to the same single-precision values.
    auto floats = [](const nlohmann::json& a) {
      std::vector<float> v;
      // JSON numbers are read as doubles and narrowed back, which restores the float if enough
      // digits were printed.
      for (const auto& x : a) v.push_back(static_cast<float>(x.get<double>()));
      return v;
    };
    EXPECT_EQ(floats(j["positions"]), m.positions) << c.id_text;
    EXPECT_EQ(floats(j["normals"]), m.normals) << c.id_text;
    EXPECT_EQ(static_cast<float>(j["min_height"].get<double>()), m.min_height);
    EXPECT_EQ(static_cast<float>(j["max_height"].get<double>()), m.max_height);
  }
}

TEST(CliTerrain, WrongArgumentsAndMissingLandblocks) {
  World w;
  // One refused command line: its exit status, 2 for a wrong argument and 1 for a landblock that
  // isn't there, and a piece of the message that must name the problem.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // In the area cases, 0xA9B4-0xA8B3 has its corners reversed and the message offers the right
  // order, while 0xA6B2-0xA7B2 begins one column west of the sample, so its first missing
  // landblock is named.
  const Case cases[] = {
      {{"terrain", w.cell, "0xA9B4FFFF", "--subdiv", "0"}, 2, "subdiv_factor must be >= 1"},
      {{"terrain", w.cell, "0xA9B4FFFF", "--subdiv", "100000"}, 2, "--subdiv 100000"},
      {{"terrain", w.cell, "0xA9B40100"}, 2, "not a landblock id"},
      {{"terrain", w.cell, "0xA9B4FFFF", "-o", (w.dir / "mesh.obj").string()}, 2, ".glb"},
      {{"terrain", w.cell, "0x0101FFFF"}, 1, "error: File ID 0101FFFF not found"},
      {{"terrain", w.cell, "0xA9B4FFFF", "-o", (w.dir / "cell.png").string(), "--namespace", "eor/portal"},
       1, "not found"},
      {{"terrain", w.cell, "--area", "0xA9B4-0xA8B3"}, 2, "try --area 0xA8B3-0xA9B4"},
      {{"terrain", w.cell, "--area", "0xA9B4"}, 2, "two landblocks"},
      {{"terrain", w.cell, "--area", "0xA6B2-0xA7B2"}, 1, "0xA6B2FFFF"},
      {{"terrain", w.cell, "0xA9B4", "--height-range", "5:1", "-o", (w.dir / "x.png").string()}, 2, "MIN:MAX"},
      {{"terrain", w.cell, "0xA9B4", "--height-range", "0:nan", "-o", (w.dir / "x.png").string()}, 2, "MIN:MAX"},
      {{"terrain", w.cell, "0xA9B4", "--height-range", "0:9", "-o", (w.dir / "x.glb").string()}, 2, ".png"},
      {{"terrain", w.cell}, 2, "--area"},
  };
  // A landblock is 0xXXYY or 0xXXYYFFFF alike.
  EXPECT_EQ(run_cli({"terrain", w.cell, "0xA9B4", "--json"}).out, run_cli({"terrain", w.cell, "0xA9B4FFFF", "--json"}).out);
  for (const auto& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused command must not leave part of a result on standard output.
    EXPECT_TRUE(r.out.empty());
  }
  // The height range is checked before any image is written.
  EXPECT_FALSE(std::filesystem::exists(w.dir / "x.png"));
  // A landblock that does not read: the library's own error on the last line, the id before it.
  const auto bad = w.dir / "bad";
  // A directory serves as a source here: the namespace eor/cell becomes nested folders, and the
  // file name is the id in eight hex digits.
  std::filesystem::create_directories(bad / "eor" / "cell");
  // Three bytes are too few for a landblock, so the entry is found but can't be unpacked.
  kestrine_test::write_file(bad / "eor" / "cell" / "0101FFFF.bin", std::vector<std::uint8_t>{1, 2, 3});
  auto broken = run_cli({"terrain", bad.string(), "0x0101FFFF"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("landblock 0x0101FFFF"), std::string::npos) << broken.err;
  // The leading newline requires the error to start a later line, after the one that names the
  // landblock.
  EXPECT_NE(broken.err.find("\nerror: Binary read error: failed to fill whole buffer"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.find("Other error"), std::string::npos) << broken.err;
  // The output never replaces a source.
  std::filesystem::copy_file(w.cell, w.dir / "same.png");
  const auto before = kestrine_test::read_file(w.dir / "same.png");
  auto r = run_cli({"terrain", (w.dir / "same.png").string(), "0xA9B4FFFF", "-o", (w.dir / "same.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is one of the sources"), std::string::npos) << r.err;
  EXPECT_EQ(kestrine_test::read_file(w.dir / "same.png"), before);
  // And leaves no temporary file behind.
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(CliTerrain, HeightMapSpansTheSixteenBitRangeNorthUp) {
  World w;
  const auto out = w.dir / "height.png";
  auto r = run_cli({"terrain", w.cell, "0xA9B4FFFF", "-o", out.string()});
  // With no --subdiv, the factor is 4.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto png = read_png(out, PNG_FORMAT_LINEAR_Y);
  ASSERT_TRUE(png);
  // Eight squares a side, each cut in four, give 8 * 4 + 1 = 33 vertices, one pixel for each.
  EXPECT_EQ(png->width, 33u);
  EXPECT_EQ(png->height, 33u);
  // The tile's own lowest and highest points are stretched to the ends of the 16-bit range.
  EXPECT_EQ(*std::min_element(png->linear.begin(), png->linear.end()), 0);
  EXPECT_EQ(*std::max_element(png->linear.begin(), png->linear.end()), 65535);
  // The lowest and highest vertices land where the mesh has them: column i, row N - 1 - j.
  const auto m = expected_mesh(w, 0xA9, 0xB4, 4, 0);
  for (std::size_t v = 0; v < m.vertex_count; ++v) {
    // The mesh counts south to north within each column from west to east, while the image starts
    // at the north. Vertex 34 is i = 1, j = 1, so its pixel is in row 31, at index 31 * 33 + 1 =
    // 1024.
    const std::size_t i = v / 33, j = v % 33;
    const std::uint16_t px = png->linear[(32 - j) * 33 + i];
    // The exact float comparison holds because min_height is the height of one of these vertices.
    if (m.positions[3 * v + 2] == m.min_height) {
      EXPECT_EQ(px, 0);
    }
    if (m.positions[3 * v + 2] == m.max_height) {
      EXPECT_EQ(px, 65535);
    }
  }
}

TEST(CliTerrain, GlbMeshPassesTheGltfValidator) {
  World w;
  for (const char* factor : {"1", "4"}) {
    const auto out = w.dir / (std::string("mesh") + factor + ".glb");
    auto r = run_cli({"terrain", w.cell, "0xA7B2FFFF", "--subdiv", factor, "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bytes = kestrine_test::read_file(out);
    // A binary glTF has a 12-byte header and an 8-byte header for each chunk, so with a JSON and a
    // binary chunk it can't be shorter than 28 bytes. This also guards the copy below.
    ASSERT_GE(bytes.size(), 28u);
    std::uint32_t head[3];
    std::memcpy(head, bytes.data(), 12);
    EXPECT_EQ(head[0], 0x46546C67u);  // "glTF"
    EXPECT_EQ(head[1], 2u);
    // The third word is the length of the whole file, so a cut or padded file shows up here.
    EXPECT_EQ(head[2], bytes.size());

    const auto v = validate_gltf(out);
    // Without the validator the test is skipped on a developer's machine but fails in CI, so the
    // check can't drop out there unnoticed.
    if (!v) {
      if (std::getenv("CI")) FAIL() << "the glTF validator is not installed (scripts/setup.sh installs it)";
      GTEST_SKIP() << "the glTF validator is not installed: run scripts/setup.sh";
    }
    ASSERT_TRUE(v->report.is_object()) << "no report from the validator";
    EXPECT_EQ(v->report["issues"]["numErrors"], 0) << v->report.dump(2);
    EXPECT_EQ(v->status, 0);
    // Factor 1 gives n = 9, so 81 vertices and 128 triangles. Factor 4 gives n = 33, so 1089
    // vertices and 2048 triangles, two for each small square.
    const std::size_t n = 8 * std::stoul(factor) + 1;
    EXPECT_EQ(v->report["info"]["totalVertexCount"], n * n) << v->report["info"].dump();
    EXPECT_EQ(v->report["info"]["totalTriangleCount"], 2 * (n - 1) * (n - 1));
  }
}

TEST(CliNormalmap, WritesTheLibrarysNormalAndHeightMaps) {
  World w;
  const std::uint32_t id = 0x06000001;
  auto texture = Texture::unpack(w.file(w.portal, id)).value();
  // Both maps are computed from the same decoded pixels the command has to arrive at by itself.
  const auto rgba = w.rgba(texture);
  const auto width = static_cast<std::uint32_t>(texture.width), height = static_cast<std::uint32_t>(texture.height);

  const auto normal_png = w.dir / "normal.png";
  auto r = run_cli({"normalmap", w.portal, hex_id(id), "-o", normal_png.string(), "--strength", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto png = read_png(normal_png, PNG_FORMAT_RGB);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, width);
  // Strength 2 on the command line must reach the library as 2.0f. Reading as RGB gives three
  // bytes a pixel, the layout the library returns.
  EXPECT_EQ(png->bytes, normal_from_luminance(rgba, width, height, 2.0f));

  const auto height_png = w.dir / "height.png";
  r = run_cli({"normalmap", w.portal, hex_id(id), "-o", height_png.string(), "--height"});
  ASSERT_EQ(r.status, 0) << r.err;
  png = read_png(height_png, PNG_FORMAT_GRAY);
  ASSERT_TRUE(png);
  // No --strength was given, so this also pins the default of 1.
  EXPECT_EQ(png->bytes, height_from_luminance(rgba, width, height, 1.0f));

  // No relief at strength 0: nothing written, and the reason given.
  const auto flat = w.dir / "flat.png";
  r = run_cli({"normalmap", w.portal, hex_id(id), "-o", flat.string(), "--height", "--strength", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x06000001"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(flat));
  // A texture id the database doesn't hold fails with the same status, and the message names the
  // id.
  r = run_cli({"normalmap", w.portal, "0x06FFFFFF", "-o", flat.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("06FFFFFF"), std::string::npos) << r.err;
}

TEST(CliClassify, SampleSurfacesGetTheLibrarysCategory) {
  World w;
  for (std::uint32_t id : {0x08000001u, 0x08000002u}) {
    auto surface = Surface::unpack(w.file(w.portal, id)).value();
    Bytes rgba;
    std::uint32_t width = 1, height = 1;
    // A surface is classified from its texture if it refers to one, and otherwise from its plain
    // colour, treated as an image of one pixel.
    if (surface.texture_refs) {
      // The surface's reference leads to a record that lists textures, not to a texture itself.
      // The first in the list is the one the command is expected to use.
      auto sr = run_cli({"dump", w.portal, hex_id(surface.texture_refs->orig_texture_id)});
      const auto first = nlohmann::json::parse(sr.out)["textures"][0].get<std::uint32_t>();
      auto texture = Texture::unpack(w.file(w.portal, first)).value();
      rgba = w.rgba(texture);
      width = static_cast<std::uint32_t>(texture.width);
      height = static_cast<std::uint32_t>(texture.height);
    } else {
      const std::uint32_t c = *surface.color_value;
      // The colour holds alpha in its top byte, but the pixels are red, green, blue, alpha:
      // 0xFF804020 becomes 80, 40, 20, FF.
      rgba = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c),
              static_cast<std::uint8_t>(c >> 24)};
    }
    const auto stats = compute_stats(rgba, width, height);
    // The surface's type bits take part in the choice along with the pixel statistics.
    const std::string expected(to_string(classify(stats, surface.surface_type)));

    auto r = run_cli({"classify", w.portal, hex_id(id)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "\n");
    r = run_cli({"classify", w.portal, hex_id(id), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["category"], expected);
    EXPECT_EQ(j["surface_type"], surface.surface_type);
    EXPECT_EQ(static_cast<float>(j["stats"]["luminance"].get<double>()), stats.luminance);
    EXPECT_EQ(static_cast<float>(j["stats"]["mean"][2].get<double>()), stats.mean[2]);
    EXPECT_EQ(static_cast<float>(j["stats"]["dominant_hue"].get<double>()), stats.dominant_hue);
  }
  // This id exists in the database but is of another kind, so the message says what it is instead
  // of calling it missing.
  auto r = run_cli({"classify", w.portal, "0x06000001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x06000001 is a Texture file, not a surface"), std::string::npos) << r.err;
}

namespace {

// The text of a PNG's tEXt chunk with this keyword, if it has one.
std::optional<std::string> png_text_chunk(const Bytes& png, const std::string& keyword) {
  // Chunks begin after the 8-byte PNG signature.
  std::size_t at = 8;
  // A chunk is at least 12 bytes: length, type and checksum, 4 each, around its data.
  while (at + 12 <= png.size()) {
    // The length is big-endian. The bytes are widened to unsigned first, since a top byte of 0x80
    // or more shifted by 24 would overflow an int.
    const std::uint32_t len = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                              std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    // A length that runs past the end of the file stops the search before any data is read.
    if (at + 12 + len > png.size()) break;
    if (type == "tEXt") {
      const std::string data(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
      // A tEXt chunk holds the keyword, a zero byte, then the text. Without the zero byte the
      // chunk is passed over.
      const auto nul = data.find('\0');
      if (nul != std::string::npos && data.substr(0, nul) == keyword) return data.substr(nul + 1);
    }
    // Steps over the data and the 12 bytes around it: a first chunk with 13 data bytes moves the
    // position from 8 to 33.
    at += 12 + len;
  }
  return std::nullopt;
}

std::vector<float> json_floats(const nlohmann::json& a) {
  std::vector<float> v;
  for (const auto& x : a) v.push_back(static_cast<float>(x.get<double>()));
  return v;
}

}  // namespace

TEST(CliTerrain, SeamlessEqualsTheLibrarysSeamlessSubdivision) {
  World w;
  auto r = run_cli({"terrain", w.cell, "0xA9B4", "--seamless", "--seed", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const auto seamless = expected_mesh(w, 0xA9, 0xB4, 4, 3, SubdivSettings{.seamless = true});
  EXPECT_EQ(json_floats(j["positions"]), seamless.positions);
  // The plain mesh with the same seed must differ, or the equality above would hold even if
  // --seamless were ignored.
  EXPECT_NE(json_floats(j["positions"]), expected_mesh(w, 0xA9, 0xB4, 4, 3).positions);
}

TEST(CliTerrain, AreaIsOneMeshOverTheRectangle) {
  World w;
  auto r = run_cli({"terrain", w.cell, "--area", "0xA8B3-0xA9B4", "--subdiv", "2", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  constexpr std::size_t n = 2 * 16 + 1;  // two landblocks of 16 squares each way
  ASSERT_EQ(j["vertex_count"], n * n);
  EXPECT_EQ(j["grid_size"], n);
  const auto pos = json_floats(j["positions"]);
  // Landblock (0xA9, 0xB4) is the north-east quarter; inside its border every height is its own
  // seamless mesh's, placed 192 m east and north.
  const auto m = expected_mesh(w, 0xA9, 0xB4, 2, 0, SubdivSettings{.seamless = true});
  // Rows and columns 0 and 16 are left out because they lie on the tile's border.
  for (std::size_t i = 1; i < 16; ++i) {
    for (std::size_t j2 = 1; j2 < 16; ++j2) {
      // Moves from the tile's grid of 17 to the area's grid of 33, where this tile starts at
      // column and row 16. Point (1, 1) is vertex 18 of the tile and vertex 17 * 33 + 17 = 578 of
      // the area.
      const std::size_t v = (16 + i) * n + 16 + j2;
      ASSERT_EQ(pos[3 * v + 2], m.positions[3 * (i * 17 + j2) + 2]) << i << "," << j2;
      ASSERT_EQ(pos[3 * v], 192.0f + m.positions[3 * (i * 17 + j2)]);
    }
  }
  // As glTF: one mesh of that many vertices, valid.
  for (const char* name : {"area.glb", "area.gltf"}) {
    const auto out = w.dir / name;
    auto g = run_cli({"terrain", w.cell, "--area", "0xA8B3-0xA9B4", "--subdiv", "2", "-o", out.string()});
    ASSERT_EQ(g.status, 0) << g.err;
    const auto v = validate_gltf(out);
    if (!v) GTEST_SKIP() << "the glTF validator is not installed: run scripts/setup.sh";
    EXPECT_EQ(v->report["issues"]["numErrors"], 0) << v->report.dump(2);
    EXPECT_EQ(v->report["info"]["totalVertexCount"], n * n) << name;
  }
}

TEST(CliTerrain, HeightRangeFixesTheScaleAndIsStoredInTheFile) {
  World w;
  const auto out = w.dir / "fixed.png";
  // The range is joined to its option with an equals sign because it begins with a minus and would
  // look like an option if it stood alone.
  auto r = run_cli({"terrain", w.cell, "0xA9B4", "--seamless", "--height-range=-10:310", "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(png_text_chunk(kestrine_test::read_file(out), "height_range_m"), "-10:310");
  const auto png = read_png(out, PNG_FORMAT_LINEAR_Y);
  ASSERT_TRUE(png);
  const auto m = expected_mesh(w, 0xA9, 0xB4, 4, 0, SubdivSettings{.seamless = true});
  // A step of 5 shares no factor with the row length of 33, so the samples spread over all rows
  // and columns instead of one line.
  for (std::size_t v = 0; v < m.vertex_count; v += 5) {
    const std::size_t i = v / 33, j = v % 33;
    // The range is 320 m wide and starts at -10, so a height of 70 m gives 80 / 320 * 65535 =
    // 16383.75. The nearest pixel value is 16384, within the half step allowed below.
    const double want = (m.positions[3 * v + 2] + 10.0) / 320.0 * 65535.0;
    EXPECT_NEAR(png->linear[(32 - j) * 33 + i], want, 0.5) << i << "," << j;
  }
  // Without a range, the tile's own range is the one stored.
  const auto own = w.dir / "own.png";
  ASSERT_EQ(run_cli({"terrain", w.cell, "0xA9B4", "-o", own.string()}).status, 0);
  const auto text = png_text_chunk(kestrine_test::read_file(own), "height_range_m");
  ASSERT_TRUE(text);
  // This file was written without --seamless, so it is compared with the plain mesh.
  const auto plain = expected_mesh(w, 0xA9, 0xB4, 4, 0);
  // The printed limits must read back to exactly the same floats, or heights recovered from the
  // pixels would drift.
  EXPECT_EQ(std::stof(text->substr(0, text->find(':'))), plain.min_height);
  EXPECT_EQ(std::stof(text->substr(text->find(':') + 1)), plain.max_height);
  // Heights outside the range are clipped, with a warning.
  auto clipped = run_cli({"terrain", w.cell, "0xA9B4", "--height-range", "0:20", "-o", (w.dir / "c.png").string()});
  // Clipping loses detail but is not an error, so the status stays 0 and only the warning tells of
  // it.
  EXPECT_EQ(clipped.status, 0);
  EXPECT_NE(clipped.err.find("clipped"), std::string::npos) << clipped.err;
}

TEST(CliTerrain, TheSampleWorldsNeighboursJoinInSeamlessTerrain) {
  // What the viewer lays side by side (serve's /api/terrain, `terrain --seamless`): each tile
  // of the sample's 5 x 5 landblocks shares its east and north borders with its neighbours bit
  // for bit, at the viewer's default factor and its largest.
  kestrine_test::SampleWorldDir w;
  auto db = DatDatabase::open(w.cell);
  ASSERT_TRUE(db);
  for (std::uint32_t f : {4u, 16u}) {
    // Tiles are keyed by x in the high byte and y in the low one, so adding 0x100 moves one
    // landblock east and adding 1 moves one north.
    std::map<std::uint16_t, SubdividedLandblock> tiles;
    for (std::uint16_t x = 0xA7; x <= 0xAB; ++x) {
      for (std::uint16_t y = 0xB2; y <= 0xB6; ++y) {
        auto t = subdivide_from_sources(*db, EOR_CELL_NAMESPACE, static_cast<std::uint16_t>(x << 8 | y), f, 0,
                                        SubdivSettings{.seamless = true});
        ASSERT_TRUE(t) << t.error().to_string();
        tiles.emplace(static_cast<std::uint16_t>(x << 8 | y), std::move(t->mesh));
      }
    }
    // Counts the compared border points, so the test can't pass by finding no neighbours.
    std::size_t shared = 0;
    for (const auto& [xy, m] : tiles) {
      const std::size_t n = m.grid_size, last = n - 1;
      auto z = [](const SubdividedLandblock& t, std::size_t i, std::size_t j) { return t.positions[3 * (i * t.grid_size + j) + 2]; };
      // On the eastern edge the key has no tile: 0xABB4 + 0x100 is 0xACB4. Elsewhere this tile's
      // last column must equal the neighbour's first.
      if (auto east = tiles.find(static_cast<std::uint16_t>(xy + 0x100)); east != tiles.end()) {
        for (std::size_t j = 0; j < n; ++j, ++shared) ASSERT_EQ(z(m, last, j), z(east->second, 0, j)) << std::hex << xy << " east " << j;
      }
      // The same for the last row against the northern neighbour's first. The top row of the
      // sample, y 0xB6, has no neighbour to compare with.
      if (auto north = tiles.find(static_cast<std::uint16_t>(xy + 1)); north != tiles.end() && (xy & 0xFF) < 0xB6) {
        for (std::size_t i = 0; i < n; ++i, ++shared) ASSERT_EQ(z(m, i, last), z(north->second, i, 0)) << std::hex << xy << " north " << i;
      }
    }
    // Five lines of tiles with four borders each, in two directions, make 40 borders of 8 * f + 1
    // points: 1320 at factor 4 and 5160 at factor 16.
    EXPECT_EQ(shared, 2u * 5 * 4 * (8 * f + 1));
  }
}
