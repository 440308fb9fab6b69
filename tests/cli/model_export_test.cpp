// export of graphics objects and setup models to glTF: the Khronos validator finds no error in
// any sample model, and the files read back with the vertices and triangles of the records.
#include <png.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "gltf_validator.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "cli_fixtures.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;

namespace {

// Exports the sample world's graphics objects and setup model through the command, then compares
// the written files with what the same records say. The record side goes through expected(), which
// counts vertices and triangles from the polygons; the file side goes through read_glb(), which
// splits the container, and mesh_counts(), which follows accessors and buffer views into the
// binary data. The two meet as pairs of counts, while poses, materials and pixels are compared
// directly. Each test builds its own World and writes below its directory.
constexpr std::uint32_t BOX = 0x01000001, PART = 0x01000002, SETUP = 0x02000001;

// The sample world; its models and textures are read from the portal database.
struct World : kestrine_test::SampleWorldDir {
  // The base has to be named in the call: this one-argument function hides the inherited file(),
  // so an unqualified call with two arguments would not compile.
  [[nodiscard]] Bytes file(std::uint32_t id) const { return SampleWorldDir::file(portal, id); }
};

// What a graphics object must come out as, counted from the record: a triangle per vertex of a
// drawn side beyond the second, and a vertex per (surface, side, vertex, coordinate pair).
struct Counts {
  std::size_t vertices = 0;
  std::size_t triangles = 0;
  // Holds surface ids, not indices into the record's list, so two indices that lead to one id
  // count once. The exported mesh must have one primitive for each id in here.
  std::set<std::uint32_t> surfaces;
};
// A quad with four distinct corners, drawn on one side, gives 4 vertices and 2 triangles. A second
// quad that shares an edge with it, with the same surface, side and coordinate indices there, adds
// only 2 vertices but again 2 triangles.
Counts expected(const GfxObj& g) {
  Counts c;
  std::set<std::tuple<int, bool, int, int>> vertices;
  for (const auto& [id, p] : g.drawing_polygons) {
    // Such a polygon has no triangle, and the unsigned size() - 2 further down would wrap round
    // for 0 or 1 vertices.
    if (p.vertex_ids.size() < 3) continue;
    for (const bool negative : {false, true}) {
      // The positive side is always counted; the negative one needs both side mode 2 and a surface
      // of its own.
      if (negative && !(p.side_mode == 2 && p.neg_surface >= 0)) continue;
      const auto surface = negative ? p.neg_surface : p.pos_surface;
      const auto& uvs = negative ? p.neg_uv_indices : p.pos_uv_indices;
      c.surfaces.insert(g.surfaces.at(static_cast<std::size_t>(surface)));
      // A polygon of n corners cut into a fan gives n - 2 triangles, so 5 corners give 3.
      c.triangles += p.vertex_ids.size() - 2;
      for (std::size_t k = 0; k < p.vertex_ids.size(); ++k) {
        // The side is part of the key, so a corner drawn from both sides counts twice. A corner
        // without a coordinate index counts as index 0 and merges with one that names pair 0.
        vertices.emplace(surface, negative, p.vertex_ids[k], k < uvs.size() ? uvs[k] : 0);
      }
    }
  }
  c.vertices = vertices.size();
  return c;
}

// Gives ten characters in upper case, such as 0x01000001, which fit the buffer with their
// terminator. The same form serves as command argument, in file names and in the mesh names looked
// up later.
std::string hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. The caller must make
// sure that four bytes exist at the offset; the value comes in the host's byte order.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A .glb split into its JSON and its binary buffer, the container checked on the way.
struct Glb {
  // Stays null when the file is too short to hold a header.
  nlohmann::json doc;
  // Stays empty when no second chunk follows the JSON.
  Bytes bin;
};
// The first 20 bytes are the 12-byte file header (magic, version, total length) and the 8-byte
// header of the JSON chunk (length, type). The checks are EXPECT because the ASSERT forms return
// without a value and cannot be used in a function that returns one.
Glb read_glb(const Bytes& file) {
  Glb g;
  EXPECT_GE(file.size(), 20u);
  if (file.size() < 20) return g;
  EXPECT_EQ(u32(file, 0), 0x46546C67u);  // "glTF"
  EXPECT_EQ(u32(file, 4), 2u);
  EXPECT_EQ(u32(file, 8), file.size());
  const std::size_t json_len = u32(file, 12);
  EXPECT_EQ(u32(file, 16), 0x4E4F534Au);  // "JSON"
  // Chunks are padded to four bytes, which keeps the header and data of the next one aligned.
  EXPECT_EQ(json_len % 4, 0u);
  EXPECT_LE(20 + json_len, file.size());
  g.doc = nlohmann::json::parse(file.begin() + 20, file.begin() + 20 + static_cast<std::ptrdiff_t>(json_len));
  // With 100 bytes of JSON, the binary chunk's header starts at 120 and its data at 128.
  const std::size_t at = 20 + json_len;
  if (at + 8 <= file.size()) {
    EXPECT_EQ(u32(file, at + 4), 0x004E4942u);  // "BIN\0"
    // Takes everything up to the end of the file, so the comparison with the chunk's stated length
    // also shows that nothing follows the chunk.
    g.bin.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.end());
    EXPECT_EQ(g.bin.size(), u32(file, at));
  }
  return g;
}

// Vertex and triangle counts of one mesh of the document; every index read from the buffer
// must name a vertex of its primitive.
std::pair<std::size_t, std::size_t> mesh_counts(const Glb& g, std::size_t mesh) {
  std::size_t vertices = 0, triangles = 0;
  const auto& accessors = g.doc["accessors"];
  for (const auto& p : g.doc["meshes"][mesh]["primitives"]) {
    // The number of positions is the primitive's vertex count: the other attributes must match it,
    // and each index must stay below it.
    const std::size_t n = accessors[p["attributes"]["POSITION"].get<std::size_t>()]["count"];
    EXPECT_EQ(accessors[p["attributes"]["NORMAL"].get<std::size_t>()]["count"], n);
    EXPECT_EQ(accessors[p["attributes"]["TEXCOORD_0"].get<std::size_t>()]["count"], n);
    const auto& ia = accessors[p["indices"].get<std::size_t>()];
    const std::size_t count = ia["count"];
    EXPECT_EQ(count % 3, 0u);
    EXPECT_EQ(ia["componentType"], 5125);  // unsigned 32-bit
    const auto& view = g.doc["bufferViews"][ia["bufferView"].get<std::size_t>()];
    // Only the view's offset is applied, so the indices are expected to begin where their view
    // begins.
    const std::size_t offset = view["byteOffset"];
    EXPECT_LE(offset + 4 * count, g.bin.size());
    // The check above does not stop the function, so the loop has its own bound and reads an index
    // only if all four of its bytes lie in the buffer.
    for (std::size_t i = 0; i < count && offset + 4 * i + 4 <= g.bin.size(); ++i) {
      EXPECT_LT(u32(g.bin, offset + 4 * i), n);
    }
    vertices += n;
    triangles += count / 3;
  }
  return {vertices, triangles};
}

// The pixels of a PNG held in memory, as RGBA8.
Bytes png_pixels(std::span<const std::uint8_t> png) {
  // Returns no bytes on failure, so a comparison with real pixels then fails in the calling test.
  png_image image{};
  // libpng refuses the image unless the version is set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Must be set between the two read calls: libpng converts to this format, and the size macro
  // below works from it. At four bytes a pixel, a 64x64 image takes 16384 bytes.
  image.format = PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

// A missing name is recorded as a failure, and index 0 is returned only so that the caller can go
// on.
std::size_t mesh_named(const nlohmann::json& doc, const std::string& name) {
  for (std::size_t i = 0; i < doc["meshes"].size(); ++i) {
    if (doc["meshes"][i]["name"] == name) return i;
  }
  ADD_FAILURE() << "no mesh " << name;
  return 0;
}

// Returns nothing, as the ASSERT, FAIL and SKIP macros require. They leave only this function, so
// the calling test's loop goes on to its next file.
void expect_valid(const std::filesystem::path& file) {
  const auto v = kestrine_test::validate_gltf(file);
  if (!v) {
    // Where CI is set, a missing validator is a failure, so the check cannot drop out there as a
    // mere skip.
    if (std::getenv("CI")) FAIL() << "the glTF validator is not installed (scripts/setup.sh installs it)";
    GTEST_SKIP() << "the glTF validator is not installed: run scripts/setup.sh";
  }
  ASSERT_TRUE(v->report.is_object()) << "no report from the validator for " << file;
  EXPECT_EQ(v->report["issues"]["numErrors"], 0) << file << "\n" << v->report["issues"].dump(2);
  EXPECT_EQ(v->status, 0);
}

}  // namespace

TEST(CliModelExport, EverySampleModelPassesTheGltfValidatorInBothForms) {
  World w;
  for (const std::uint32_t id : {BOX, PART, SETUP}) {
    for (const char* ext : {".glb", ".gltf"}) {
      const auto out = w.dir / (hex(id) + ext);
      auto r = run_cli({"export", w.portal, hex(id), "-o", out.string()});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(out.string()), std::string::npos) << r.err;
      expect_valid(out);
    }
  }
}

TEST(CliModelExport, AGraphicsObjectReadsBackWithTheRecordsVerticesTrianglesAndSurfaces) {
  World w;
  for (const std::uint32_t id : {BOX, PART}) {
    const auto record = GfxObj::unpack(w.file(id));
    ASSERT_TRUE(record);
    const auto want = expected(*record);
    const auto out = w.dir / "model.glb";
    // Both rounds write the same name, and the second model differs from the first, so without
    // --force the second export would be refused.
    auto r = run_cli({"export", w.portal, hex(id), "-o", out.string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto g = read_glb(kestrine_test::read_file(out));
    ASSERT_EQ(g.doc["meshes"].size(), 1u);
    EXPECT_EQ(g.doc["meshes"][0]["primitives"].size(), want.surfaces.size());
    EXPECT_EQ(mesh_counts(g, 0), std::pair(want.vertices, want.triangles)) << hex(id);
    // One root, turned from z up to glTF's y up, showing the mesh.
    ASSERT_EQ(g.doc["scenes"][0]["nodes"].size(), 1u);
    const auto& root = g.doc["nodes"][g.doc["scenes"][0]["nodes"][0].get<std::size_t>()];
    EXPECT_EQ(root["mesh"], 0);
    // The x part of a quaternion for a turn of -90 degrees about x, that is -sin(45°); it carries
    // (0, 0, 1) to (0, 1, 0).
    EXPECT_NEAR(root["rotation"][0].get<double>(), -0.70710678, 1e-6);
  }
}

TEST(CliModelExport, SurfacesBecomeTexturedOrSolidMaterialsWithTheirTranslucency) {
  World w;
  const auto out = w.dir / "box.glb";
  ASSERT_EQ(run_cli({"export", w.portal, hex(BOX), "-o", out.string()}).status, 0);
  const auto g = read_glb(kestrine_test::read_file(out));
  std::map<std::string, nlohmann::json> materials;
  for (const auto& m : g.doc["materials"]) materials[m["name"]] = m;
  ASSERT_EQ(materials.size(), 2u);
  // The image surface shows its surface texture's first image (a palettised one), as PNG.
  const auto& image = materials.at("surface 0x08000001");
  // glTF takes a material without this key as opaque.
  EXPECT_FALSE(image.contains("alphaMode"));
  const std::size_t texture = image["pbrMetallicRoughness"]["baseColorTexture"]["index"];
  const auto& img = g.doc["images"][g.doc["textures"][texture]["source"].get<std::size_t>()];
  EXPECT_EQ(img["name"], "texture 0x06000001");
  EXPECT_EQ(img["mimeType"], "image/png");
  const auto& view = g.doc["bufferViews"][img["bufferView"].get<std::size_t>()];
  const std::size_t at = view["byteOffset"];
  const std::size_t length = view["byteLength"];
  // Has to stop the test, since subspan() below is undefined for a range outside the buffer.
  ASSERT_LE(at + length, g.bin.size());
  // Its pixels are the texture's, decoded through the palette its header names.
  const auto texture_record = Texture::unpack(w.file(0x06000001));
  ASSERT_TRUE(texture_record);
  const auto rgba = texture_record->to_rgba8([&](std::uint32_t id) -> Result<Palette> {
    auto p = Palette::unpack(w.file(id));
    if (!p) return std::unexpected(DatError(p.error()));
    return *p;
  });
  ASSERT_TRUE(rgba);
  EXPECT_EQ(png_pixels(std::span(g.bin).subspan(at, length)), *rgba);
  // The solid surface 0xFF8B6442, half translucent, blends.
  const auto& solid = materials.at("surface 0x08000002");
  EXPECT_EQ(solid["alphaMode"], "BLEND");
  const auto color = solid["pbrMetallicRoughness"]["baseColorFactor"].get<std::vector<double>>();
  ASSERT_EQ(color.size(), 4u);
  // The colour's bytes run alpha, red, green, blue, so red is 0x8B, or 139 / 255 = 0.545. The 0.5
  // expected for alpha comes from the surface's translucency, not from the leading FF.
  EXPECT_NEAR(color[0], 0x8B / 255.0, 1e-6);
  EXPECT_NEAR(color[1], 0x64 / 255.0, 1e-6);
  EXPECT_NEAR(color[2], 0x42 / 255.0, 1e-6);
  EXPECT_NEAR(color[3], 0.5, 1e-6);
}

TEST(CliModelExport, ASetupModelPlacesEachPartByItsRestingPose) {
  World w;
  const auto setup = SetupModel::unpack(w.file(SETUP));
  ASSERT_TRUE(setup);
  const auto out = w.dir / "setup.glb";
  auto r = run_cli({"export", w.portal, hex(SETUP), "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto g = read_glb(kestrine_test::read_file(out));
  ASSERT_EQ(g.doc["scenes"][0]["nodes"].size(), 1u);
  const auto& root = g.doc["nodes"][g.doc["scenes"][0]["nodes"][0].get<std::size_t>()];
  EXPECT_EQ(root["name"], "setup_model 0x02000001");
  ASSERT_EQ(root["children"].size(), setup->parts.size());
  // Frames run parallel to the setup's parts: frame i places part i.
  const auto& pose = setup->placements.at(0).animation_frame;
  std::size_t vertices = 0, triangles = 0, want_vertices = 0, want_triangles = 0;
  for (std::size_t i = 0; i < setup->parts.size(); ++i) {
    const auto& part = g.doc["nodes"][root["children"][i].get<std::size_t>()];
    const auto& f = pose.frames[i];
    // Compared exactly, without a tolerance, so the exporter must write the record's numbers
    // unrounded and leave the axis turn out of the parts.
    EXPECT_EQ(part["translation"], nlohmann::json({f.origin.x, f.origin.y, f.origin.z})) << i;
    EXPECT_EQ(part["rotation"],
              nlohmann::json({f.orientation.x, f.orientation.y, f.orientation.z, f.orientation.w})) << i;
    const auto record = GfxObj::unpack(w.file(setup->parts[i]));
    ASSERT_TRUE(record);
    const auto want = expected(*record);
    // Ties the part to its mesh by name. Parts with the same id would share a mesh, and the sums
    // below still agree because both sides count once per part.
    EXPECT_EQ(part["mesh"], mesh_named(g.doc, "gfx_obj " + hex(setup->parts[i])));
    const auto [v, t] = mesh_counts(g, part["mesh"]);
    vertices += v;
    triangles += t;
    want_vertices += want.vertices;
    want_triangles += want.triangles;
  }
  EXPECT_EQ(vertices, want_vertices);
  EXPECT_EQ(triangles, want_triangles);
  // Both parts paint with the same two surfaces and one image: each is written once.
  EXPECT_EQ(g.doc["materials"].size(), 2u);
  EXPECT_EQ(g.doc["images"].size(), 1u);
}

TEST(CliModelExport, TheJsonFormEmbedsBufferAndImagesAsDataUris) {
  World w;
  const auto out = w.dir / "setup.gltf";
  ASSERT_EQ(run_cli({"export", w.portal, hex(SETUP), "-o", out.string()}).status, 0);
  const auto text = kestrine_test::read_file(out);
  const auto doc = nlohmann::json::parse(text.begin(), text.end());
  ASSERT_EQ(doc["buffers"].size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(doc["buffers"][0]["uri"].get<std::string>().rfind("data:application/octet-stream;base64,", 0), 0u);
  ASSERT_EQ(doc["images"].size(), 1u);
  EXPECT_EQ(doc["images"][0]["uri"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_FALSE(doc["images"][0].contains("bufferView"));
  // The same meshes as the binary form.
  const auto glb = w.dir / "setup.glb";
  ASSERT_EQ(run_cli({"export", w.portal, hex(SETUP), "-o", glb.string()}).status, 0);
  const auto g = read_glb(kestrine_test::read_file(glb));
  // Meshes name their accessors by index, so equality also requires both forms to number the
  // accessors alike.
  EXPECT_EQ(doc["meshes"], g.doc["meshes"]);
  EXPECT_EQ(doc["nodes"], g.doc["nodes"]);
}

TEST(CliModelExport, StandardOutputAndDirectoriesTakeTheBinaryForm) {
  World w;
  const auto piped = w.dir / "piped.glb";
  auto r = run_cli({"export", w.portal, hex(PART), "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The status text goes to standard error, so the captured output is the file and nothing else.
  kestrine_test::write_file(piped, kestrine_test::bytes_of(r.out));
  EXPECT_EQ(read_glb(kestrine_test::read_file(piped)).doc["meshes"].size(), 1u);
  const auto dir = w.dir / "models";
  r = run_cli({"export", w.portal, "--type", "Model", "-o", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::uint32_t id : {BOX, PART}) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.glb", id);
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
}

TEST(CliModelExport, RefusalsNameTheEntryAndTheWayOut) {
  World w;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const auto obj = (w.dir / "model.obj").string();
  // An entry of a kind that has no export, an extension that is not supported, and an id that
  // cannot be exported; each message must hold all the fragments listed with it.
  const Case cases[] = {
      {{"export", w.portal, "0x08000001", "-o", (w.dir / "s.glb").string()},
       {"0x08000001", "no export for this entry", "graphics objects and setup models to glTF"}},
      {{"export", w.portal, hex(BOX), "-o", obj}, {obj, "OUT.glb", "OUT.gltf"}},
      {{"export", w.portal, "0x01000099", "-o", (w.dir / "missing.glb").string()}, {"0x01000099"}},
  };
  for (const auto& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_NE(r.status, 0) << c.args[2];
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << " in: " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(obj));
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
}

TEST(CliModelExport, APartThatCannotBeFoundNamesTheSetupAndThePart) {
  World w;
  auto setup = SetupModel::unpack(w.file(SETUP));
  ASSERT_TRUE(setup);
  // Only the part's id changes; the repacked setup then goes into a directory given ahead of the
  // portal database, and the error can name this id only if that copy is the one read.
  setup->parts[1] = 0x01000077;
  const auto packed = setup->pack();
  ASSERT_TRUE(packed);
  const auto mod = w.dir / "mod";
  std::filesystem::create_directories(mod / "eor" / "portal");
  kestrine_test::write_file(mod / "eor" / "portal" / "02000001.bin", *packed);
  const auto out = w.dir / "broken.glb";
  auto r = run_cli({"export", mod.string(), w.portal, hex(SETUP), "-o", out.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("setup_model 0x02000001"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gfx_obj 0x01000077"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}
