// The setup_model kind through the command, on the sample world's model.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrine_dat/file_type/setup_model.hpp"
#include "cli_fixtures.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;

namespace {

// The sample world's model, its bytes also saved to a file.
struct SampleSetupModel : kestrine_test::SampleWorldDir {
  // The base's dir and portal are set before these initialisers run, and file and bytes before the
  // constructor body, which needs both.
  std::string file = (dir / "setup_model.bin").string();
  Bytes bytes = cat(portal, "0x02000001");
  SampleSetupModel() { kestrine_test::write_file(file, bytes); }
};

}  // namespace

TEST(CliSetupModel, DumpPrintsTheSampleModel) {
  SampleSetupModel s;
  auto r = run_cli({"dump", s.portal, "0x02000001"});  // the kind follows from the id
  // No --as here: this id alone is enough for dump to pick the kind, unlike the plain file given
  // to parse further down.
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["id"], 0x02000001);
  EXPECT_EQ(j["parts"], nlohmann::json::array({0x01000001, 0x01000002}));
  EXPECT_EQ(j["placements"].size(), 2u);
  const auto& hooks = j["placements"]["1"]["animation_frame"]["hooks"];
  ASSERT_EQ(hooks.size(), 3u);
  EXPECT_EQ(hooks[0]["hook_type"], 5);
  EXPECT_EQ(hooks[0]["direction"], -1);
  EXPECT_EQ(hooks[0]["payload"], "01020000");
  EXPECT_EQ(hooks[1]["payload"], "0101800200000000");
  EXPECT_EQ(j["lights"]["0"]["color"], 0xFFFFC080u);
  EXPECT_TRUE(j["trailer_id_1"].is_null());
  // A plain file has no database id to go by, so the kind is named. Equal output means both routes
  // print the same JSON for the same bytes.
  EXPECT_EQ(run_cli({"parse", "--as", "setup_model", s.file}).out, r.out);
}

TEST(CliSetupModel, RepackReproducesOrPrunes) {
  SampleSetupModel s;
  auto same = run_cli({"repack", "--as", "setup_model", s.file});
  ASSERT_EQ(same.status, 0) << same.err;
  // Byte for byte, so unpacking and packing again must lose nothing and reorder nothing.
  EXPECT_EQ(Bytes(same.out.begin(), same.out.end()), s.bytes);

  auto pruned = run_cli({"repack", "--as", "setup_model", "--prune", s.file});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  // Pruning must take out exactly 48 bytes. The checks after it show that the lights are gone
  // while both parts stay.
  EXPECT_EQ(pruned.out.size(), s.bytes.size() - 48);
  auto m = SetupModel::unpack(Bytes(pruned.out.begin(), pruned.out.end()));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(m->lights.empty());
  EXPECT_EQ(m->parts.size(), 2u);
}

TEST(CliSetupModel, ShortInputFailsWithOneErrorLine) {
  SampleSetupModel s;
  // Thirty bytes end inside the record, so a field read runs out of input. The sample must stay
  // longer than that for the cut to mean anything.
  kestrine_test::write_file(s.dir / "short.bin", Bytes(s.bytes.begin(), s.bytes.begin() + 30));
  auto r = run_cli({"parse", "--as", "setup_model", (s.dir / "short.bin").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // The match stops before the field's name, so the test doesn't depend on which field byte 30
  // falls in.
  EXPECT_NE(r.err.find("error: Binary read error: failed to fill whole buffer | While parsing field "),
            std::string::npos)
      << r.err;
  // The reader's error and its field contexts are joined on a single line, so the only newline is
  // the one that ends it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // Source locations of the field contexts only with --debug, before or after the command.
  EXPECT_EQ(r.err.find("(at "), std::string::npos) << r.err;
  for (const auto& args : {std::vector<std::string>{"--debug", "parse", "--as", "setup_model"},
                           std::vector<std::string>{"parse", "--debug", "--as", "setup_model"}}) {
    // The loop variable is const, so the file's path is appended to a copy.
    auto with = args;
    with.push_back((s.dir / "short.bin").string());
    auto d = run_cli(with);
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find(".hpp:"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("(at "), std::string::npos) << d.err;
  }
}
