// The catalogues through the command: string listings, state descriptions read through a
// catalogue from the sources or from a JSON file, and object templates by family.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "cli_fixtures.hpp"
#include "test_support.hpp"

using kestrine_test::run_cli;
using nlohmann::json;

namespace {
using World = kestrine_test::SampleWorldDir;
}  // namespace

TEST(CliCatalogues, StringsListsEveryEntryInTableThenKeyOrder) {
  World w;
  auto text = run_cli({"strings", w.portal});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("0x2300000A 0x014152D5 Left Alt\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0x23000005 0x00000002 Walk forward / Run forward\n"), std::string::npos) << text.out;
  // Compares where each table id first appears. If the first table were absent, find would return
  // npos, the largest value, and the check would fail too.
  EXPECT_LT(text.out.find("0x23000001"), text.out.find("0x23000005"));
  auto j = run_cli({"strings", w.portal, "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto a = json::parse(j.out);
  ASSERT_TRUE(a.is_array());
  bool found = false;
  for (const auto& e : a) {
    // The entry is searched for by table and key, so the test does not depend on its position;
    // found catches the case where the loop never meets it.
    if (e["table"] == 0x23000005 && e["key"] == 3) {
      EXPECT_EQ(e["strings"], json::array({"Say %s to %s"}));
      // One variable for each of the two %s places in the text.
      EXPECT_EQ(e["variables"], json::array({16, 17}));
      found = true;
    }
  }
  EXPECT_TRUE(found) << j.out;
}

TEST(CliCatalogues, StateDescriptionsThroughACatalogue) {
  World w;
  // The catalogue the sources hold.
  auto dump = run_cli({"dump", w.portal, "0x7E000002", "--as", "state_desc"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // Kept as the reference for the parse through a JSON catalogue further down.
  const auto s = json::parse(dump.out);
  EXPECT_EQ(s["properties"]["1"]["value"]["kind"], "Bool");
  EXPECT_EQ(s["properties"]["4"]["value"]["kind"], "Array");
  EXPECT_EQ(s["media"][0]["media"]["kind"], "Image");

  // A JSON catalogue that lacks a key names it; one that has them all reads the state.
  const auto bytes_path = (w.dir / "state.bin").string();
  {
    auto cat = run_cli({"cat", w.portal, "0x7E000002"});
    // The temporary stream closes at the end of this statement, so the file is complete before
    // parse opens it. Binary mode keeps newline bytes in the record from being translated.
    std::ofstream(bytes_path, std::ios::binary) << cat.out;
  }
  const auto partial = (w.dir / "partial.json").string();
  // Catalogue keys are decimal strings while the error prints hex: 0x00000067 is 103. Key 101 is
  // present, so reading gets past it and stops at the first key it cannot resolve.
  std::ofstream(partial) << R"({"101": "Bool"})";
  auto missing = run_cli({"parse", "--as", "state_desc", "--master", partial, bytes_path});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("unknown MasterProperty key 0x00000067"), std::string::npos) << missing.err;
  const auto full = (w.dir / "full.json").string();
  std::ofstream(full) << R"({"101": "Bool", "102": "Integer", "103": "Float", "104": "Color", "105": "DataId",
                             "106": "Array", "107": "Struct", "108": "Vector"})";
  auto parsed = run_cli({"parse", "--as", "state_desc", "--master", full, bytes_path});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  // The whole document is compared, so a property read with the wrong kind would show up even
  // where the spot checks above do not look.
  EXPECT_EQ(json::parse(parsed.out), s);

  const auto bad = (w.dir / "bad.json").string();
  // "x1" is not a number, so the catalogue itself is rejected and the message has to name that
  // file rather than the state being parsed.
  std::ofstream(bad) << R"({"x1": "Bool"})";
  auto refused = run_cli({"parse", "--as", "state_desc", "--master", bad, bytes_path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("bad.json"), std::string::npos) << refused.err;
  // Catalogue and input path are the ones that just worked; only the kind differs. Giving --master
  // with a kind that does not take it is a usage error, hence 2 and not 1.
  EXPECT_EQ(run_cli({"parse", "--as", "keymap", "--master", full, bytes_path}).status, 2);
}

TEST(CliCatalogues, ObjectTemplatesPrintTheirPropertiesByFamily) {
  World w;
  auto dump = run_cli({"dump", w.portal, "0x7F000001", "--as", "weenie"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto t = json::parse(dump.out);
  const auto& p = t["properties"];
  // Each property is named by its family followed by its key, inside an object for that family.
  EXPECT_EQ(p["strings"]["String1"], "Brass Lantern");
  EXPECT_EQ(p["ints"]["Int19"], 25);
  EXPECT_EQ(p["int64s"].size(), 1u);
  EXPECT_EQ(p["bools"]["Bool1"], true);
  // 0.5 has an exact binary form, so comparing with plain equality is sound.
  EXPECT_EQ(p["floats"]["Float8004"], 0.5);
  EXPECT_EQ(p["data_ids"]["DataId8"], 0x06000001);
  EXPECT_EQ(p["instance_ids"]["InstanceId8000"], 0x50000002);
}
