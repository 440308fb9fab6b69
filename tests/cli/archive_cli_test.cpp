// Archives through the command: pack, and info/ls/cat/extract/verify over archives mixed
// with DAT databases.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"
#include "cli_fixtures.hpp"

using namespace kestrine_dat;
using kestrine_test::bytes_of;
using kestrine_test::read_file;
using kestrine_test::run_cli;
using kestrine_test::TempDir;

namespace {

// The two databases packed into one archive.
struct PackedWorld : kestrine_test::TwoDatabases {
  // The default initializer reads dir, which the base class has already built by the time this
  // member is set, so the path is ready before the constructor body packs into it.
  std::string archive = (dir / "world.ksa").string();
  PackedWorld() {
    // EXPECT rather than ASSERT, since ASSERT returns from the enclosing function and gtest does
    // not allow that in a constructor. A failed pack is therefore reported here and the test body
    // still runs.
    auto r = run_cli({"pack", "-o", archive, portal, cell});
    EXPECT_EQ(r.status, 0) << r.err;
  }
};

TEST(CliArchive, PackedArchiveServesTheSameBytes) {
  PackedWorld w;
  auto info = run_cli({"info", "--json", w.archive});
  ASSERT_EQ(info.status, 0) << info.err;
  auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["format"], "ksa");
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["entry_count"], 3);
  EXPECT_EQ(j["namespaces"], (nlohmann::json{"eor/cell", "eor/portal"}));
  // Of the three entries only the 5000-byte run of 'x' is stored compressed; the 10 and 12 byte
  // strings are kept as they are.
  EXPECT_EQ(j["compressed_entries"], 1);

  for (const auto& [ns, id] : std::vector<std::pair<std::string, std::string>>{
           {"eor/portal", "0x06000001"}, {"eor/portal", "0x01000001"}, {"eor/cell", "0x06000001"}}) {
    // The databases serve as the reference: each key is read from them and from the archive, and
    // the two outputs must agree byte for byte. 0x06000001 is asked for in both namespaces because
    // its content differs between them.
    auto from_dat = run_cli({"cat", w.portal, w.cell, id, "--namespace", ns});
    auto from_ksa = run_cli({"cat", w.archive, id, "--namespace", ns});
    ASSERT_EQ(from_ksa.status, 0) << from_ksa.err;
    EXPECT_EQ(from_ksa.out, from_dat.out) << ns << " " << id;
  }
  // Without --namespace an archive-only lookup uses eor/portal.
  EXPECT_EQ(run_cli({"cat", w.archive, "0x06000001"}).out, "portal bytes");

  // The same keys (a DAT lists the stored size of an LRS-compressed file, an archive the
  // content size, so sizes are not compared).
  auto keys = [](const std::string& json) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& e : nlohmann::json::parse(json)) out.emplace_back(e["namespace"], e["id"]);
    return out;
  };
  // Vectors are compared, so the order of the listing has to match as well as the set of keys.
  EXPECT_EQ(keys(run_cli({"ls", "--json", w.archive}).out), keys(run_cli({"ls", "--json", w.portal, w.cell}).out));
  auto verify = run_cli({"verify", w.archive});
  EXPECT_EQ(verify.status, 0) << verify.err;

  // The portal entries come from both sources here, while the cell entry exists only in the
  // archive. Files land at namespace/ID.bin, the id as eight hex digits.
  auto extract = run_cli({"extract", w.archive, w.portal, "-o", (w.dir / "x").string()});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(read_file(w.dir / "x/eor/cell/06000001.bin"), bytes_of("cell bytes"));
  EXPECT_EQ(read_file(w.dir / "x/eor/portal/01000001.bin"), Bytes(5000, 'x'));
}

TEST(CliArchive, PackOptionsAndPrunedEntries) {
  PackedWorld w;
  const auto only_cell = (w.dir / "cell.ksa").string();
  ASSERT_EQ(run_cli({"pack", "-o", only_cell, "--namespace", "eor/cell", "--no-compress", w.portal, w.cell}).status, 0);
  auto j = nlohmann::json::parse(run_cli({"info", "--json", only_cell}).out);
  EXPECT_EQ(j["namespaces"], (nlohmann::json{"eor/cell"}));
  EXPECT_EQ(j["compressed_entries"], 0);

  // A pruned copy loses to a complete one from a later source, and survives where it is alone.
  const auto stripped = (w.dir / "stripped.ksa").string();
  KsaWriter s;
  // This id also exists complete in the portal database; the next one exists nowhere else.
  ASSERT_TRUE(s.add_pruned("eor/portal", 0x06000001, 0, bytes_of("reduced")));
  ASSERT_TRUE(s.add_pruned("eor/portal", 0x0600FFFF, 0, bytes_of("only pruned")));
  ASSERT_TRUE(s.write(stripped));
  const auto merged = (w.dir / "merged.ksa").string();
  // The stripped archive is named first, so a plain "first source wins" rule would keep "reduced"
  // and fail the checks below.
  ASSERT_EQ(run_cli({"pack", "-o", merged, stripped, w.portal}).status, 0);
  auto listed = nlohmann::json::parse(run_cli({"ls", "--json", merged}).out);
  // Three keys remain: 0x01000001, 0x06000001 and 0x0600FFFF. The listing is sorted by id, which
  // is what makes the fixed indexes 1 and 2 valid.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1]["id"], 0x06000001);
  EXPECT_EQ(listed[1]["pruned"], false);
  EXPECT_EQ(listed[2]["id"], 0x0600FFFF);
  EXPECT_EQ(listed[2]["pruned"], true);
  EXPECT_EQ(run_cli({"cat", merged, "0x06000001"}).out, "portal bytes");
  const auto text = run_cli({"ls", merged}).out;
  const auto line = text.substr(text.find("eor/portal 0x0600FFFF "));
  // Namespace, id and their two spaces take 22 characters, so the search from 22 skips the type
  // name and stops at the space before the size. "only pruned" is 11 bytes long, and this must be
  // the last row because the substring runs to the end of the output.
  EXPECT_EQ(line.substr(line.find(' ', 22)), " 11 pruned\n");

  // Packing over one of the sources is refused, and the source stays as it was.
  const auto before = read_file(merged);
  auto over = run_cli({"pack", "-o", merged, merged, w.cell});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("the output is the input"), std::string::npos) << over.err;
  EXPECT_EQ(read_file(merged), before);
}

TEST(CliArchive, DamagedArchivesFailWithTheLibraryText) {
  PackedWorld w;
  auto bytes = read_file(w.archive);
  const auto damaged = (w.dir / "damaged.ksa").string();
  // Version 3.
  auto v3 = bytes;
  v3[4] = 3;
  kestrine_test::write_file(damaged, v3);
  // pack aims at the existing good archive, so the check after the loop can tell whether a failed
  // run touched it. ls gets a readable database first, and must still fail on the second source.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info", damaged}, {"ls", w.portal, damaged}, {"verify", damaged}, {"pack", "-o", w.archive, damaged}}) {
    auto r = run_cli(args);
    EXPECT_EQ(r.status, 1) << args[0];
    // Both streams are joined because the commands do not all report on the same one.
    EXPECT_NE((r.out + r.err).find(damaged + ": "), std::string::npos) << r.err;
    EXPECT_NE((r.out + r.err).find("Unsupported version: 3\n"), std::string::npos) << r.err;
  }
  // The failed pack left the earlier archive in place.
  EXPECT_EQ(read_file(w.archive), bytes);

  // A damaged frame: verify reads every entry and fails on it.
  const std::uint64_t index_offset = bytes[12] | (std::uint64_t{bytes[13]} << 8);
  std::size_t compressed_at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Index records are 60 bytes each, and bit 0 of the byte at 56 marks a compressed entry.
    if (bytes[index_offset + 60 * i + 56] & 1) compressed_at = index_offset + 60 * i;
  }
  ASSERT_NE(compressed_at, 0u);
  auto bad_frame = bytes;
  // Bytes 40 and 41 of the record give the low half of the entry's data offset. XOR with 0xFF
  // changes the first stored byte whatever its value was.
  bad_frame[bytes[compressed_at + 40] | (bytes[compressed_at + 41] << 8)] ^= 0xFF;
  kestrine_test::write_file(damaged, bad_frame);
  auto r = run_cli({"verify", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("eor/portal 0x01000001: Failed to recover compressed file 01000001\n"), std::string::npos)
      << r.out;

  auto unwritable = run_cli({"pack", "-o", (w.dir / "no/such/dir/a.ksa").string(), w.portal});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("error: Failed to open file at"), std::string::npos) << unwritable.err;
}

}  // namespace
