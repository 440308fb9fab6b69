// Every kind of the sample world through the command: `ls` and `dump` agree on what an id is,
// and each dump keeps the JSON contract (keys are the record's field names, in order).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "json.hpp"
#include "kestrine_common/value.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/kinds/kind_table.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;
using kestrine_test::TempDir;
using json = nlohmann::ordered_json;

namespace {

// The keys a kind's JSON object has: its fields then its derived values.
std::map<std::string, std::vector<std::string>> keys_by_kind() {
  std::map<std::string, std::vector<std::string>> out;
  for_each_content_kind([&](const auto& row) {
    using R = typename std::remove_cvref_t<decltype(row)>::record;
    std::vector<std::string> keys;
    kestrine_common::bin::for_each_member(R{}, [&](std::string_view name, const auto&) { keys.emplace_back(name); });
    if constexpr (requires { R::derived(); }) {
      std::apply([&](const auto&... d) { (keys.emplace_back(d.name), ...); }, R::derived());
    }
    out.emplace(std::string(row.name), std::move(keys));
  });
  return out;
}

// A tagged union anywhere in the value names its alternative with a text "kind".
void expect_unions_named(const json& j, const std::string& where) {
  if (j.is_object()) {
    if (j.contains("kind")) {
      EXPECT_TRUE(j["kind"].is_string()) << where;
    }
    for (const auto& [k, v] : j.items()) expect_unions_named(v, where + "." + k);
  } else if (j.is_array()) {
    for (const auto& v : j) expect_unions_named(v, where);
  }
}

}  // namespace

TEST(CliKinds, LsAndDumpAgreeForEveryEntryOfTheSampleWorld) {
  TempDir dir;
  ASSERT_EQ(run_cli({"sample-world", "-o", dir.path().string()}).status, 0);
  const auto portal = (dir / "portal.dat").string();
  const auto cell = (dir / "cell.dat").string();
  auto ls = run_cli({"ls", "--json", portal, cell});
  ASSERT_EQ(ls.status, 0) << ls.err;
  const auto keys = keys_by_kind();
  std::map<std::string, int> dumped;
  for (const auto& entry : json::parse(ls.out)) {
    const std::string ns = entry["namespace"];
    const std::uint32_t id = entry["id"];
    const auto* kind = content_kind_for(ns, id);
    // ls names the content type the kind that dump picks is for.
    // (a file of another type that the kind reads all the same, as the language table, keeps its own)
    if (kind != nullptr && kind->type &&
        std::find(kind->foreign_ids.begin(), kind->foreign_ids.end(), id) == kind->foreign_ids.end()) {
      EXPECT_EQ(entry["type"], std::string(to_string(*kind->type))) << id;
    }
    auto dump = run_cli({"dump", portal, cell, "--namespace", ns, fmt::format("0x{:08X}", id)});
    if (kind == nullptr) {
      EXPECT_NE(dump.status, 0) << id;
      // Kinds of no content type (parts of other files, files of no database) are dumped by name.
      for (const auto& k : content_kinds()) {
        if (k.type) continue;
        auto named = run_cli({"dump", portal, cell, "--namespace", ns, "--as", std::string(k.name),
                              fmt::format("0x{:08X}", id)});
        if (named.status != 0) continue;
        const auto nj = json::parse(named.out);
        std::vector<std::string> got;
        for (const auto& [key, v] : nj.items()) got.push_back(key);
        EXPECT_EQ(got, keys.at(std::string(k.name))) << k.name << " " << id;
        ++dumped[std::string(k.name)];
      }
      continue;
    }
    ASSERT_EQ(dump.status, 0) << ns << " " << id << ": " << dump.err;
    const auto j = json::parse(dump.out);
    ASSERT_TRUE(j.is_object()) << id;
    std::vector<std::string> got;
    for (const auto& [k, v] : j.items()) got.push_back(k);
    EXPECT_EQ(got, keys.at(std::string(kind->name))) << kind->name << " " << id;
    expect_unions_named(j, std::string(kind->name));
    ++dumped[std::string(kind->name)];
  }
  // The sample world holds at least one file of every kind the library parses.
  for (const auto& k : content_kinds()) {
    EXPECT_GT(dumped[std::string(k.name)], 0) << k.name;
  }
}

// The placements inside a sample scene parse alone with --as.
TEST(CliKinds, ObjectDescriptionsOfASampleSceneParseAlone) {
  TempDir dir;
  ASSERT_EQ(run_cli({"sample-world", "-o", dir.path().string()}).status, 0);
  auto scene = run_cli({"cat", (dir / "portal.dat").string(), "0x12000001"});
  ASSERT_EQ(scene.status, 0) << scene.err;
  ASSERT_GE(scene.out.size(), 8u + 76u);
  const kestrine_common::bin::Bytes first(scene.out.begin() + 8, scene.out.begin() + 8 + 76);
  const auto path = dir / "object.bin";
  kestrine_test::write_file(path, first);
  auto parsed = run_cli({"parse", "--as", "object_desc", path.string()});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  auto dumped = run_cli({"dump", (dir / "portal.dat").string(), "0x12000001"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(json::parse(parsed.out), json::parse(dumped.out)["objects"][0]);
}

// Every entry of the sample world goes record -> value tree -> record -> the same bytes, and so
// does the JSON `dump` prints read back as a tree; a tree that does not fit names its place.
TEST(CliKinds, EverySampleEntryIsBuiltBackFromItsValueAndItsJson) {
  TempDir dir;
  ASSERT_EQ(run_cli({"sample-world", "-o", dir.path().string()}).status, 0);
  std::map<std::string, int> built;
  for (const auto* name : {"portal.dat", "cell.dat"}) {
    auto db = DatDatabase::open(dir / name);
    ASSERT_TRUE(db) << db.error().to_string();
    const std::string ns(db->header().retail_namespace().value_or(EOR_PORTAL_NAMESPACE));
    for (const auto& [id, entry] : db->files) {
      const auto* kind = content_kind_for(ns, id);
      if (kind == nullptr) continue;
      auto bytes = db->get_file(id);
      ASSERT_TRUE(bytes);
      auto tree = kind->to_value(*bytes);
      ASSERT_TRUE(tree) << kind->name << " " << id << ": " << tree.error().to_string();
      auto again = kind->from_value(*tree);
      ASSERT_TRUE(again) << kind->name << " " << id << ": " << again.error().to_string();
      // A skill table read gains the retired skills it lacks: its bytes built again are the
      // ones to compare with.
      Bytes want = *bytes;
      if (kind->name == "skill_table") want = kind->from_value(*kind->to_value(*again)).value();
      EXPECT_EQ(*again, want) << kind->name << " " << id;
      const auto json = kestrine_cli::json_of(*tree);
      auto from_json = kind->from_value(kestrine_cli::value_of(json::parse(json.dump())));
      ASSERT_TRUE(from_json) << kind->name << " " << id << ": " << from_json.error().to_string();
      EXPECT_EQ(*from_json, want) << kind->name << " " << id;
      ++built[std::string(kind->name)];
    }
  }
  EXPECT_GT(built["gfx_obj"], 0);
  EXPECT_GT(built["landblock"], 0);
  EXPECT_GT(built["spell_table"], 0);
  // A part list entry that is not a number.
  auto gfx = find_content_kind("gfx_obj");
  auto db = DatDatabase::open(dir / "portal.dat");
  ASSERT_TRUE(db);
  for (const auto& [id, entry] : db->files) {
    if ((id >> 24) != 0x01) continue;
    auto j = kestrine_cli::json_of(*gfx->to_value(*db->get_file(id)));
    j["surfaces"] = json::array({"stone"});
    auto bad = gfx->from_value(kestrine_cli::value_of(j));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Other error: $.surfaces[0]: expected an integer, not a text");
    break;
  }
}
