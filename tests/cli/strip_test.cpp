// Stripped archives end to end on the sample world.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <set>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/well_known_ids.hpp"
#include "cli_fixtures.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;

namespace {

struct SampleWorld : kestrine_test::SampleWorldDir {
  // Runs ls on the archive and gathers namespace and id pairs. The set makes comparisons
  // independent of the listing's order. A failed ls is recorded with EXPECT because ASSERT can't
  // be used in a function that returns a value.
  std::set<std::pair<std::string, std::uint32_t>> keys(const std::string& archive) const {
    auto r = run_cli({"ls", "--json", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::pair<std::string, std::uint32_t>> out;
    for (const auto& e : nlohmann::json::parse(r.out)) out.emplace(e["namespace"], e["id"]);
    return out;
  }
};

}  // namespace

TEST(Strip, BootKeepsTheTablesAndTheSpawnNeighbourhood) {
  SampleWorld w;
  const auto out = (w.dir / "boot.ksa").string();
  auto r = run_cli({"pack", "-o", out, w.portal, w.cell, "--manifest", "boot", "--spawn", "0xA9B4"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected entries are built by hand: every boot table, then the 3 x 3 landblocks around the
  // spawn. For 0xA9B4, x runs 0xA8 to 0xAA and y runs 0xB3 to 0xB5, so the first cell id is
  // 0xA8B3FFFF.
  std::set<std::pair<std::string, std::uint32_t>> expected;
  for (auto id : well_known_ids::BOOT_TABLES) expected.emplace("eor/portal", id);
  for (std::uint32_t x = 0xA8; x <= 0xAA; ++x) {
    for (std::uint32_t y = 0xB3; y <= 0xB5; ++y) expected.emplace("eor/cell", (x << 24) | (y << 16) | 0xFFFF);
  }
  // Whole sets are compared, so an extra entry fails just as a missing one does.
  EXPECT_EQ(w.keys(out), expected);
  // The spawn named by its landblock record's id is the same landblock.
  const auto long_form = (w.dir / "boot-long.ksa").string();
  ASSERT_EQ(run_cli({"pack", "-o", long_form, w.portal, w.cell, "--manifest", "boot", "--spawn", "0xA9B4FFFF"}).status, 0);
  // Equal files also mean that packing the same input twice gives the same bytes.
  EXPECT_EQ(kestrine_test::read_file(long_form), kestrine_test::read_file(out));
  // The archive's entries are the databases' bytes.
  for (const auto& [ns, id] : expected) {
    const auto key = fmt::format("0x{:08X}", id);
    EXPECT_EQ(run_cli({"cat", out, key, "--namespace", ns}).out, run_cli({"cat", w.portal, w.cell, key, "--namespace", ns}).out);
  }
}

TEST(Strip, LogicOnlyKeepsEssentialTypesOnly) {
  SampleWorld w;
  const auto out = (w.dir / "logic.ksa").string();
  ASSERT_EQ(run_cli({"pack", "-o", out, w.portal, w.cell, "--manifest", "logic-only"}).status, 0);
  auto listed = nlohmann::json::parse(run_cli({"ls", "--json", out}).out);
  // The loop below would pass on an empty listing, so emptiness is ruled out first.
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> essential = {"Model", "Setup", "Audio", "Environment", "Table", "Region",
                                           "ParticleEmitter", "PhysicsScript", "SoundTable", "Landblock",
                                           "LandblockInfo", "EnvCell", "PaletteSet", "DegradeInfo", "Keymap",
                                           "EnumMapper", "DidMapper", "Portal15", "Portal27", "Portal34",
                                           "Portal39", "Portal78"};
  // The string check comes first, so an entry whose type is null fails here instead of throwing in
  // the conversion to a string.
  for (const auto& e : listed) EXPECT_TRUE(e["type"].is_string() && essential.contains(e["type"])) << e.dump();
}

TEST(Strip, ManifestOptionsAreChecked) {
  SampleWorld w;
  const auto out = (w.dir / "x.ksa").string();
  // Each of these is a usage error, status 2: boot without its spawn, an unknown manifest name, a
  // spawn that is neither 0xXXYY nor 0xXXYYFFFF, and a spawn without a manifest.
  EXPECT_EQ(run_cli({"pack", "-o", out, w.portal, "--manifest", "boot"}).status, 2);
  EXPECT_EQ(run_cli({"pack", "-o", out, w.portal, "--manifest", "everything"}).status, 2);
  EXPECT_EQ(run_cli({"pack", "-o", out, w.portal, "--manifest", "boot", "--spawn", "0x12345"}).status, 2);
  EXPECT_EQ(run_cli({"pack", "-o", out, w.portal, "--spawn", "0xA9B4"}).status, 2);
}

TEST(Strip, PrunedEntriesGiveWayToCompleteOnes) {
  SampleWorld w;
  const auto out = (w.dir / "logic.ksa").string();
  auto r = run_cli({"pack", "-o", out, w.portal, w.cell, "--manifest", "logic-only", "--with-deps", "--prune"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto keys = w.keys(out);
  // Dependencies of the kept models come along: surfaces, their textures and palettes.
  for (std::uint32_t id : {0x08000001u, 0x05000001u, 0x06000001u, 0x04000001u}) {
    EXPECT_TRUE(keys.contains({"eor/portal", id})) << std::hex << id;
  }
  EXPECT_NE(run_cli({"ls", out}).out.find("eor/portal 0x01000001 Model"), std::string::npos);
  EXPECT_NE(run_cli({"ls", out, "--type", "Model"}).out.find(" pruned"), std::string::npos);

  const auto full = run_cli({"cat", w.portal, "0x01000001"}).out;
  kestrine_test::write_file(w.dir / "box.bin", kestrine_test::bytes_of(full));
  // The expected pruned copy comes from repack run on the full model, a separate route from pack.
  const auto pruned = run_cli({"repack", "--as", "gfx_obj", (w.dir / "box.bin").string(), "--prune"}).out;
  // The two copies must differ, or the checks below couldn't tell which one cat returned.
  ASSERT_LT(pruned.size(), full.size());
  // The archive alone answers with its pruned copy; before the full database, with the complete one.
  EXPECT_EQ(run_cli({"cat", out, "0x01000001"}).out, pruned);
  // The archive is named first and would win by order, yet its pruned entry is passed over for the
  // complete one behind it.
  EXPECT_EQ(run_cli({"cat", out, w.portal, "0x01000001"}).out, full);
  const auto cell = run_cli({"cat", w.cell, "0xA9B40100", "--namespace", "eor/cell"}).out;
  EXPECT_EQ(run_cli({"cat", out, w.portal, w.cell, "0xA9B40100", "--namespace", "eor/cell"}).out, cell);
  // Alone, the archive has just its pruned cell to give, which shows that the equality above came
  // from the database.
  EXPECT_NE(run_cli({"cat", out, "0xA9B40100", "--namespace", "eor/cell"}).out, cell);
}
