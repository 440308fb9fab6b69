// Graphics objects, degrade tables, environments and interior cells through the command,
// on the sample world.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "shell.hpp"
#include "test_support.hpp"

using kestrine_test::run_cli;
using nlohmann::json;

namespace {

// Checks the object, environment and cell kinds in both directions, from stored record to JSON and
// from record or JSON back to bytes. The dump test reads fields of known ids straight from the
// sample databases. The repack test needs files instead, so saved() takes an entry's bytes through
// cat, writes them into the fixture's own directory and returns the path that parse and repack are
// given. Outputs of the plain and pruned repacks are kept and serve as the reference for the later
// runs that start from JSON.
struct SampleWorld : kestrine_test::SampleWorldDir {
  // The entry's bytes saved to a file.
  std::string saved(const std::string& source, const std::string& id) const {
    const auto path = (dir / (id + ".bin")).string();
    kestrine_test::write_file(path, cat(source, id));
    return path;
  }
};

}  // namespace

TEST(CliGeometry, DumpsEachKindByItsId) {
  SampleWorld w;
  auto box = w.dump(w.portal, "0x01000001");
  EXPECT_EQ(box["id"], 0x01000001);
  EXPECT_EQ(box["flags"], 0xB);  // physics, drawing, degrade table
  EXPECT_EQ(box["surfaces"], json::array({0x08000001, 0x08000002}));
  EXPECT_EQ(box["physics_bsp"]["kind"], "Internal");
  EXPECT_EQ(box["physics_bsp"]["pos"]["kind"], "Leaf");
  EXPECT_EQ(box["drawing_bsp"]["node_type"], 0x4E495042);  // BPIN
  EXPECT_EQ(box["drawing_polygons"]["0"]["pos_uv_indices"], json::array({0, 0, 0, 0}));
  // The object's trailer names its degrade table, the entry dumped next; that table's second step
  // in turn names object 0x01000002.
  EXPECT_EQ(box["trailer_id"], 0x11000001);
  // Vertices and polygons are JSON objects keyed by number as text, so "23" is a key and not an
  // array position.
  EXPECT_EQ(box["vertex_array"]["vertices"]["23"]["num_uvs"], 1);

  auto degrades = w.dump(w.portal, "0x11000001");
  EXPECT_EQ(degrades["degrades"][1]["gfx_obj_id"], 0x01000002);
  EXPECT_EQ(degrades["degrades"][1]["max_dist"], 100);

  auto env = w.dump(w.portal, "0x0D000001");
  // room is const, so operator[] cannot add a missing key as it does on the non-const values here;
  // every key read through it must exist.
  const auto& room = env["cells"]["0"];
  EXPECT_EQ(room["cell_bsp"]["kind"], "Portal");
  // Polygon 6 is named twice, by the drawing tree's portal and by the room's own portal list, and
  // the two must agree.
  EXPECT_EQ(room["drawing_bsp"]["portals"][0]["poly_id"], 6);
  EXPECT_EQ(room["portals"], json::array({6}));

  auto cell = w.dump(w.cell, "0xA9B40100");
  EXPECT_EQ(cell["environment_id"], 1);
  EXPECT_EQ(cell["static_objects"][0]["stab_id"], 0x02000001);
  EXPECT_TRUE(cell["restriction_obj"].is_null());
  // 0x0100 is the low half of 0xA9B40100, the cell dumped above: a portal names its neighbour by
  // the short number alone.
  EXPECT_EQ(w.dump(w.cell, "0xA9B40101")["cell_portals"][0]["other_cell_id"], 0x0100);
}

TEST(CliGeometry, ParseAndRepack) {
  SampleWorld w;
  const auto box = w.saved(w.portal, "0x01000001");
  auto parsed = run_cli({"parse", "--as", "gfx_obj", box});
  // Stops the test before json::parse, which throws on text that is not JSON.
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(json::parse(parsed.out)["id"], 0x01000001);
  // A pipe named by path (a shell's <(...), /dev/stdin under a pipe) reads as the file does.
  auto piped = kestrine_test::run_shell("cat " + kestrine_test::quote(box) + " | " +
                                        kestrine_test::cli_line({"parse", "--as", "gfx_obj", "/dev/stdin"}));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, parsed.out);

  auto same = run_cli({"repack", "--as", "gfx_obj", box});
  ASSERT_EQ(same.status, 0) << same.err;
  // Without --prune a record must come back byte for byte. same.out is then the reference for the
  // pruned size and for the repack from JSON.
  EXPECT_EQ(kestrine_test::bytes_of(same.out), kestrine_test::read_file(box));

  auto pruned = run_cli({"repack", "--as", "gfx_obj", box, "--prune"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_LT(pruned.out.size(), same.out.size());
  auto g = kestrine_dat::GfxObj::unpack(kestrine_test::bytes_of(pruned.out));
  ASSERT_TRUE(g);
  // The dump showed 0xB, which is 8 + 2 + 1; pruning clears the 2 and leaves 8 + 1 = 9.
  EXPECT_EQ(g->flags, 9u);  // drawing gone; physics and the degrade table kept

  const auto cell = w.saved(w.cell, "0xA9B40100");
  auto cell_same = run_cli({"repack", "--as", "env_cell", cell});
  EXPECT_EQ(kestrine_test::bytes_of(cell_same.out), kestrine_test::read_file(cell));
  auto cell_pruned = run_cli({"repack", "--as", "env_cell", cell, "--prune"});
  auto c = kestrine_dat::EnvCell::unpack(kestrine_test::bytes_of(cell_pruned.out));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->surfaces.empty());

  // The JSON dump prints builds the same bytes, pruned when asked; JSON that does not fit the
  // record says where.
  const auto box_json = w.dir / "box.json";
  auto dumped = run_cli({"dump", w.portal, "0x01000001"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  kestrine_test::write_file(box_json, kestrine_test::bytes_of(dumped.out));
  auto from_json = run_cli({"repack", "--as", "gfx_obj", box_json.string()});
  ASSERT_EQ(from_json.status, 0) << from_json.err;
  EXPECT_EQ(from_json.out, same.out);
  auto pruned_json = run_cli({"repack", "--as", "gfx_obj", box_json.string(), "--prune"});
  EXPECT_EQ(pruned_json.out, pruned.out);
  auto edited = json::parse(dumped.out);
  // Puts a text where the record needs an integer; the path $.surfaces[0] in the expected error is
  // exactly this place.
  edited["surfaces"][0] = "stone";
  // Overwrites the JSON that the two repacks above read, so those must run before this line.
  kestrine_test::write_file(box_json, kestrine_test::bytes_of(edited.dump()));
  auto misfit = run_cli({"repack", "--as", "gfx_obj", box_json.string()});
  EXPECT_EQ(misfit.status, 1);
  // A failed repack writes nothing to standard output, where the record's bytes would otherwise
  // go.
  EXPECT_TRUE(misfit.out.empty());
  EXPECT_NE(misfit.err.find("the JSON does not make a gfx_obj record\nerror: $.surfaces[0]: expected an "
                            "integer, not a text"),
            std::string::npos)
      << misfit.err;

  // A kind that cannot be written back says why; a truncated record is an error with its text.
  auto read_only = run_cli({"repack", "--as", "skill_table", box});
  // Status 2 marks a request the command refuses for its kind, whatever the file holds; input that
  // fails to read or build gives 1.
  EXPECT_EQ(read_only.status, 2);
  EXPECT_NE(read_only.err.find("kind 'skill_table' cannot be written back: reading adds the retired skills"),
            std::string::npos)
      << read_only.err;
  // The input is the whole gfx_obj file read under another kind, so its bytes run through the
  // wrong layout and the reader's own error text is printed.
  auto bad = run_cli({"parse", "--as", "environment", box});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("error: Binary read error: "), std::string::npos) << bad.err;
}
