// The rule tables through the command: a spell with its descrambled components and level, a
// motion table with its movement profile, and the kinematics file built from the sample world.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "kestrine_dat/file_type/motion_kinematics.hpp"
#include "kestrine_dat/file_type/spell_table.hpp"
#include "cli_fixtures.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;
using nlohmann::json;

namespace {
using World = kestrine_test::SampleWorldDir;
}  // namespace

TEST(CliRuleTables, SpellsPrintTheirComponentsAndLevel) {
  World w;
  auto dump = run_cli({"dump", w.portal, "0x0E00000E"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto j = json::parse(dump.out);
  EXPECT_GE(j["spells"].size(), 200u);
  const auto& first = j["spells"]["1"];
  EXPECT_EQ(first["name"], "Strength Boon I");
  EXPECT_EQ(first["rough_level"], 1);
  ASSERT_GE(first["components"].size(), 3u);
  EXPECT_EQ(first["components"][0], 1);
  // The components name entries of the components table.
  auto comps = run_cli({"dump", w.portal, "0x0E00000F"});
  ASSERT_EQ(comps.status, 0) << comps.err;
  const auto c = json::parse(comps.out);
  for (const auto& [id, spell] : j["spells"].items()) {
    for (const auto& comp : spell["components"]) {
      EXPECT_TRUE(c["components"].contains(std::to_string(comp.get<int>()))) << id << " " << comp;
    }
  }
  // Every level from 1 to 8 occurs.
  std::set<int> levels;
  for (const auto& [id, spell] : j["spells"].items()) levels.insert(spell["rough_level"].get<int>());
  EXPECT_EQ(levels, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Extras name their kind.
  EXPECT_TRUE(first["extras"].contains("kind"));
}

TEST(CliRuleTables, MotionTablesPrintTheirProfile) {
  World w;
  auto dump = run_cli({"dump", w.portal, "0x09000001"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto p = json::parse(dump.out)["default_movement_profile"];
  EXPECT_EQ(p["motion_table_id"], 0x09000001);
  EXPECT_EQ(p["walk_forward"]["velocity"]["y"], 1.25);
  EXPECT_TRUE(p["walk_forward"]["omega"].is_null());
  EXPECT_EQ(p["turn_left"]["omega"]["z"], -1.5);
}

TEST(CliRuleTables, KinematicsFromTheSampleWorld) {
  World w;
  const auto out = w.dir / "world.ktom";
  auto run = run_cli({"kinematics", "-o", out.string(), w.portal});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  const auto bytes = kestrine_test::read_file(out);
  auto k = kestrine_common::bin::unpack<MotionKinematics>(bytes);
  ASSERT_TRUE(k) << k.error().to_string();
  EXPECT_EQ(k->tables.size(), 2u);
  EXPECT_TRUE(k->setup_defaults.empty());
  ASSERT_NE(k->cycle_kinematics(0x09000002, 0x8000003D, 0x45000005), nullptr);
  // No temporary file is left beside it; the same sources give the same bytes.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path())) files += e.is_regular_file() ? 1 : 0;
  auto again = run_cli({"kinematics", "-o", out.string(), w.portal});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(kestrine_test::read_file(out), bytes);
  std::size_t files_after = 0;
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path())) files_after += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files_after, files);
  // parse and repack by name.
  auto parsed = run_cli({"parse", "--as", "motion_kinematics", out.string()});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(json::parse(parsed.out)["magic"], MOTION_KINEMATICS_MAGIC);
  auto repacked = run_cli({"repack", "--as", "motion_kinematics", out.string()});
  ASSERT_EQ(repacked.status, 0) << repacked.err;
  EXPECT_EQ(kestrine_test::bytes_of(repacked.out), bytes);
}

TEST(CliRuleTables, KinematicsNeverOverwritesAnInput) {
  World w;
  const auto before = kestrine_test::read_file(w.portal);
  auto run = run_cli({"kinematics", "-o", w.portal, w.portal});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("portal.dat"), std::string::npos) << run.err;
  EXPECT_EQ(kestrine_test::read_file(w.portal), before);
  // An output in a directory that does not exist fails and names it.
  auto missing = run_cli({"kinematics", "-o", (w.dir / "no/such/dir/out.ktom").string(), w.portal});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("out.ktom"), std::string::npos) << missing.err;
}
