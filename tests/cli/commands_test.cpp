// The command's contract, run against the built executable.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"
#include "cli_fixtures.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;
using kestrine_test::TempDir;

namespace {

// A portal and a cell database holding the same id with different bytes; the cell database
// also holds a landblock.
struct TwoDatabases : kestrine_test::TwoDatabases {
  // Two entries per database, four in all. Ten bytes are enough to list and copy the landblock but
  // too few to parse it, which the dump check relies on.
  TwoDatabases() : kestrine_test::TwoDatabases({{0xA9B4FFFF, Bytes(10, 1)}}) {}
};

}  // namespace

TEST(Cli, VersionAndUsage) {
  auto v = run_cli({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1);
  EXPECT_EQ(run_cli({"--help"}).status, 0);
  EXPECT_EQ(run_cli({"ls", "--help"}).status, 0);
  // Status 2 is for a command line that cannot be accepted: no command, an unknown one, a missing
  // path or an unknown kind. Failures while doing the work return 1.
  EXPECT_EQ(run_cli({}).status, 2);
  EXPECT_EQ(run_cli({"no-such-command"}).status, 2);
  EXPECT_EQ(run_cli({"info"}).status, 2);
  EXPECT_EQ(run_cli({"parse", "--as", "no_such_kind", "x"}).status, 2);
}

TEST(Cli, ListsInNamespaceThenIdOrder) {
  TwoDatabases t;
  auto r = run_cli({"ls", t.portal, t.cell});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u);
  // rfind with position 0 is a "starts with" test. Cell rows come first although the portal
  // database is named first, so the order follows the namespace text and not the sources.
  EXPECT_EQ(rows[0].rfind("eor/cell 0x06000001 ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("eor/cell 0xA9B4FFFF ", 0), 0u);
  EXPECT_EQ(rows[2].rfind("eor/portal 0x01000001 ", 0), 0u);
  EXPECT_EQ(rows[3].rfind("eor/portal 0x06000001 ", 0), 0u);
  // The size is the last column; "portal bytes" has 12 characters.
  EXPECT_EQ(rows[3].substr(rows[3].rfind(' ') + 1), "12");

  auto j = run_cli({"ls", "--json", "--namespace", "eor/portal", t.portal, t.cell});
  ASSERT_EQ(j.status, 0) << j.err;
  auto arr = nlohmann::json::parse(j.out);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[1]["namespace"], "eor/portal");
  EXPECT_EQ(arr[1]["id"], 0x06000001);
  EXPECT_EQ(arr[1]["size"], 12);
  EXPECT_EQ(arr[1]["pruned"], false);
  EXPECT_EQ(arr[1]["type"], "Texture");
  EXPECT_EQ(rows[1], "eor/cell 0xA9B4FFFF Landblock 10");

  auto textures = run_cli({"ls", "--type", "Texture", t.portal, t.cell});
  // The cell database holds 0x06000001 too, yet only the portal row is printed: the type depends
  // on the namespace as well as on the id.
  EXPECT_EQ(textures.out, "eor/portal 0x06000001 Texture 12\n");
  // An unknown type name is a usage error, not an empty listing.
  EXPECT_EQ(run_cli({"ls", "--type", "NoSuchType", t.portal}).status, 2);
}

TEST(Cli, CatUsesTheFirstDatabasesNamespaceUnlessTold) {
  TwoDatabases t;
  EXPECT_EQ(run_cli({"cat", t.portal, t.cell, "0x06000001"}).out, "portal bytes");
  // 100663297 is 0x06000001 in decimal, so both spellings of an id are accepted. With the sources
  // swapped, the cell database now sets the default namespace.
  EXPECT_EQ(run_cli({"cat", t.cell, t.portal, "100663297"}).out, "cell bytes");
  EXPECT_EQ(run_cli({"cat", t.portal, t.cell, "0x06000001", "--namespace", "eor/cell"}).out, "cell bytes");
  EXPECT_EQ(run_cli({"cat", t.portal, "0x01000001"}).out, std::string(5000, 'x'));
  // NAMESPACE=PATH forces the namespace a database serves.
  EXPECT_EQ(run_cli({"cat", "eor/cell=" + t.portal, "0x06000001", "--namespace", "eor/cell"}).out, "portal bytes");
  EXPECT_EQ(run_cli({"cat", t.portal, "0xZZ"}).status, 2);
}

TEST(Cli, ABareIdIsLookedUpInTheNamespaceThatHoldsIt) {
  TwoDatabases t;
  // One holder: the cell database's landblock, whatever the order of the sources.
  for (const auto& order : {std::vector<std::string>{t.portal, t.cell}, std::vector<std::string>{t.cell, t.portal}}) {
    auto args = std::vector<std::string>{"cat"};
    args.insert(args.end(), order.begin(), order.end());
    args.push_back("0xA9B4FFFF");
    auto r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(10, '\x01'));
    // With a single holder there is no choice to report, so standard error stays empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // Two holders: the default namespace (the first database's), and a note naming the other.
  auto both = run_cli({"cat", t.portal, t.cell, "0x06000001"});
  EXPECT_EQ(both.out, "portal bytes");
  // The note goes to standard error, which leaves the bytes on standard output usable as they are.
  EXPECT_NE(both.err.find("note: 0x06000001 is taken from eor/portal; eor/cell holds it too"), std::string::npos)
      << both.err;
  // dump and the other single-id commands follow the same rule: this one finds the cell's
  // (ten-byte, so unreadable) landblock instead of failing to find it in the portal namespace.
  auto dump = run_cli({"dump", t.portal, t.cell, "0xA9B4FFFF"});
  EXPECT_EQ(dump.status, 1);
  // A read error proves that the entry was found; a lookup confined to eor/portal would have ended
  // with a "not found" message.
  EXPECT_NE(dump.err.find("error: Binary read error"), std::string::npos) << dump.err;
}

TEST(Cli, FailuresEndWithOneErrorLine) {
  TwoDatabases t;
  auto missing = run_cli({"cat", t.portal, "0x1234"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  // The message pads the id to eight hex digits, so 0x1234 appears as 00001234. ends_with requires
  // the error to be the last thing written.
  EXPECT_TRUE(missing.err.ends_with("error: File ID 00001234 not found in provider\n")) << missing.err;

  auto bad_path = run_cli({"info", (t.dir / "nothing.dat").string()});
  EXPECT_EQ(bad_path.status, 1);
  EXPECT_NE(bad_path.err.find("error: Failed to open file at "), std::string::npos);

  // A record-reader error keeps its contexts on one line.
  kestrine_test::write_file(t.dir / "short.dat", Bytes(0x150, 0));
  auto short_header = run_cli({"info", (t.dir / "short.dat").string()});
  EXPECT_EQ(short_header.status, 1);
  EXPECT_NE(short_header.err.find(": not a DAT database or KSA archive: Binary read error: failed to fill whole "
                                  "buffer | While parsing field "),
            std::string::npos)
      << short_header.err;
  // The field contexts are joined with " | ", so even a nested reader error gives exactly one
  // newline.
  EXPECT_EQ(std::count(short_header.err.begin(), short_header.err.end(), '\n'), 1);
}

TEST(Cli, InfoDescribesADatabase) {
  TwoDatabases t;
  auto r = run_cli({"info", "--json", t.cell});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["kind"], "cell");
  EXPECT_EQ(j["block_size"], 1024);
  // The shared id 0x06000001 and the landblock.
  EXPECT_EQ(j["file_count"], 2);
  EXPECT_NE(run_cli({"info", t.portal}).out.find("portal"), std::string::npos);
}

TEST(Cli, ExtractWritesEveryEntryAndVerifyReadsThemAll) {
  TwoDatabases t;
  const auto out = t.dir / "out";
  // Three jobs share four entries. Both databases hold 0x06000001, and the namespace directories
  // keep the two files from overwriting each other.
  auto r = run_cli({"extract", t.portal, t.cell, "-o", out.string(), "--jobs", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kestrine_test::read_file(out / "eor/portal/06000001.bin"), kestrine_test::bytes_of("portal bytes"));
  EXPECT_EQ(kestrine_test::read_file(out / "eor/cell/06000001.bin"), kestrine_test::bytes_of("cell bytes"));
  EXPECT_EQ(kestrine_test::read_file(out / "eor/portal/01000001.bin"), Bytes(5000, 'x'));
  EXPECT_TRUE(std::filesystem::exists(out / "eor/cell/A9B4FFFF.bin"));

  EXPECT_EQ(run_cli({"verify", t.portal}).status, 0);
  // A chain cut short by truncation fails verification.
  auto bytes = kestrine_test::read_file(t.portal);
  // Opened through the library only to learn where the 5000-byte file begins, so the cut can be
  // placed without assuming a layout.
  auto db = DatDatabase::open(t.portal).value();
  // Keeps ten bytes past the start of that file's first block, so its content cannot be read in
  // full. The cut goes to a separate copy and portal.dat stays whole.
  bytes.resize(db.files.at(0x01000001).offset + 10);
  kestrine_test::write_file(t.dir / "cut.dat", bytes);
  // Any nonzero status will do; the check does not fix which stage of verify notices the damage.
  EXPECT_NE(run_cli({"verify", (t.dir / "cut.dat").string()}).status, 0);
}

TEST(Cli, SampleWorldOpens) {
  TempDir dir;
  auto r = run_cli({"sample-world", "-o", dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The label is what a database is served under by default, so the two generated files must map
  // to the two standard namespaces.
  EXPECT_EQ(DatDatabase::open(dir / "portal.dat")->label(), EOR_PORTAL_NAMESPACE);
  EXPECT_EQ(DatDatabase::open(dir / "cell.dat")->label(), EOR_CELL_NAMESPACE);
  EXPECT_EQ(run_cli({"verify", (dir / "portal.dat").string()}).status, 0);
  EXPECT_EQ(run_cli({"verify", (dir / "cell.dat").string()}).status, 0);
}
