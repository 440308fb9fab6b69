// verify through the built command: damaged archives and databases, each fault named, and
// a sweep of single-bit flips over a packed sample world.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <random>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using namespace kestrine_test;

namespace {

std::uint64_t get_u64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Byte offset of field `field_at` of index record `i`.
std::size_t record_at(const Bytes& archive, std::size_t i, std::size_t field_at) {
  return static_cast<std::size_t>(get_u64(archive, 12)) + 60 * i + field_at;
}
constexpr std::size_t FILE_ID = 32, OFFSET = 40, SIZE = 48, COMP_SIZE = 52, FLAGS = 56, STORAGE = 57;

// Three uncompressed entries of eor/portal, 100 bytes each.
Bytes small_archive() {
  KsaWriter w;
  for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_TRUE(w.add("eor/portal", 0x06000000 + i, 6, Bytes(100, static_cast<std::uint8_t>(i))));
  TempDir d;
  EXPECT_TRUE(w.write(d / "a.ksa", KsaWriterOptions{.compress = false, .warning_sink = {}}));
  return read_file(d / "a.ksa");
}

}  // namespace

TEST(VerifyCommand, NamesEveryFaultOfADamagedArchive) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> expected;  // lines (or parts of lines) on standard output
  };
  const std::vector<Case> cases{
      {"duplicate id, one record past the end of the file",
       [](Bytes& a) {
         put_u32(a, record_at(a, 2, FILE_ID), 0x06000002);
         put_u64(a, record_at(a, 2, OFFSET), a.size() + 100);
       },
       {"eor/portal 0x06000002: id stored twice in the index (records 1 and 2)",
        "eor/portal 0x06000002: stored bytes at offset"}},
      {"unsorted index",
       [](Bytes& a) {
         put_u32(a, record_at(a, 0, FILE_ID), 0x06000002);
         put_u32(a, record_at(a, 1, FILE_ID), 0x06000001);
       },
       {"eor/portal 0x06000001: index out of order: record 1 follows 0x06000002"}},
      {"two entries sharing stored bytes",
       [](Bytes& a) { put_u64(a, record_at(a, 1, OFFSET), get_u64(a, record_at(a, 0, OFFSET))); },
       {"eor/portal 0x06000002: stored bytes overlap those of eor/portal 0x06000001"}},
      {"stored range over the index",
       [](Bytes& a) { put_u64(a, record_at(a, 2, OFFSET), get_u64(a, 12) - 50); },
       {"eor/portal 0x06000003: stored bytes [", "overlap the namespace metadata or index"}},
      {"uncompressed entry whose sizes differ",
       [](Bytes& a) { put_u32(a, record_at(a, 0, SIZE), 99); },
       {"eor/portal 0x06000001: stored uncompressed, yet its content size 99 differs from its stored size 100"}},
      {"record of another namespace inside the span",
       [](Bytes& a) { a[record_at(a, 1, 4)] = 'X'; },
       {"eor/portal 0x06000002: index record 1 names namespace 'eor/Xortal'"}},
      {"unknown flag bits and non-zero reserved fields",
       [](Bytes& a) {
         a[record_at(a, 0, FLAGS)] |= 0x10;
         a[record_at(a, 1, STORAGE)] = 7;
       },
       {"eor/portal 0x06000001: unknown flag bits 0x10", "eor/portal 0x06000002: fields written as zero"}},
      {"bytes after the index", [](Bytes& a) { a.push_back(0); }, {": 1 bytes after the end of the index"}},
      {"compressed flag on plain bytes",
       [](Bytes& a) { a[record_at(a, 2, FLAGS)] |= 1; },
       {"eor/portal 0x06000003: Failed to recover compressed file 06000003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    Bytes a = small_archive();
    c.damage(a);
    write_file(d / "bad.ksa", a);
    auto r = run_cli({"verify", (d / "bad.ksa").string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const auto& e : c.expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
    EXPECT_EQ(last_line(r.err).rfind("error: " + (d / "bad.ksa").string() + ": ", 0), 0u) << r.err;
    // The JSON form lists the same faults.
    auto j = run_cli({"verify", "--json", (d / "bad.ksa").string()});
    EXPECT_EQ(j.status, 1);
    auto doc = nlohmann::json::parse(j.out);
    EXPECT_FALSE(doc["ok"].get<bool>());
    EXPECT_GE(doc["faults"].size(), 1u);
  }
  // The undamaged archive is sound.
  TempDir d;
  write_file(d / "good.ksa", small_archive());
  auto ok = run_cli({"verify", (d / "good.ksa").string()});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "ok: 3 entries, 300 bytes\n");
}

namespace {

// A database of three files of 3000 bytes (three blocks each) and one LRS-compressed file.
struct SmallDat {
  Bytes bytes;
  std::map<std::uint32_t, DatFileEntry> entries;
  std::uint32_t root = 0;
  SmallDat() {
    DatWriter w(DatWriterOptions{.block_size = 1024});
    for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_TRUE(w.add_file(0x06000000 + i, Bytes(3000, static_cast<std::uint8_t>(i))));
    EXPECT_TRUE(w.add_file(0x06000004, Bytes(5000, 'z'), true));
    bytes = *w.to_bytes();
    TempDir d;
    write_file(d / "x.dat", bytes);
    auto db = DatDatabase::open(d / "x.dat");
    EXPECT_TRUE(db);
    for (const auto& [id, e] : db->files) entries[id] = e;
    root = db->header().root_offset;
  }
  // The byte offset of entry slot k of the root node (a leaf here).
  [[nodiscard]] std::size_t root_entry(std::size_t k) const { return root + 4 + 252 + 24 * k; }
};

}  // namespace

TEST(VerifyCommand, NamesTheDamagedEntryOfADatabaseAndGoesOn) {
  const SmallDat db;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string expected;
    std::uint64_t entries_read;  // entries whose chain still reads
  };
  const auto& e = db.entries;
  const std::vector<Case> cases{
      {"chain running past the end", [&](Bytes& b) { put_u32(b, e.at(0x06000002).offset, 0x7FFFFF00); },
       "eor/portal 0x06000002: block at offset 0x7FFFFF00 runs past the end of the file", 3},
      {"chain looping back", [&](Bytes& b) { put_u32(b, e.at(0x06000002).offset, e.at(0x06000002).offset); },
       "eor/portal 0x06000002: block chain loops back", 3},
      {"chain entering another file's blocks",
       [&](Bytes& b) { put_u32(b, e.at(0x06000002).offset, e.at(0x06000001).offset); },
       "overlap those of eor/portal 0x0600000", 4},
      {"id stored twice", [&](Bytes& b) { put_u32(b, db.root_entry(2) + 4, 0x06000002); },
       "eor/portal 0x06000002: stored twice in the directory", 4},
      {"directory node counting too many entries", [&](Bytes& b) { put_u32(b, db.root + 4 + 248, 200); },
       "counts 200 entries; a node holds at most 61", 0},
      {"root past the end", [&](Bytes& b) { put_u32(b, 0x140 + 32, 0x7FFFFF00); },
       "directory node at offset 0x7FFFFF00: block at offset 0x7FFFFF00 runs past the end", 0},
      {"compressed entry stating the wrong size",
       [&](Bytes& b) { put_u32(b, e.at(0x06000004).offset + 4, 6000); },
       "eor/portal 0x06000004: compressed stream yields", 4},
      // A garbled root node is named as the cause, not reported as the phantom ids it would hold.
      {"root node garbled",
       [&](Bytes& b) {
         std::mt19937 rng(7);
         for (std::size_t k = 0; k < 4 * 24; ++k) b[db.root_entry(0) + k] = static_cast<std::uint8_t>(rng());
       },
       "is damaged: its entries are not in id order", 0},
      // (the root node is the file's last block, so a file cut short reads none of its entries)
      {"cut short by 1 KiB", [&](Bytes& b) { b.resize(b.size() - 1024); },
       fmt::format(": truncated: the header says {} bytes, the file has {}", db.bytes.size(), db.bytes.size() - 1024),
       0},
      {"grown by 1 KiB", [&](Bytes& b) { b.resize(b.size() + 1024); },
       fmt::format(": longer than its header says: the header says {} bytes, the file has {}", db.bytes.size(),
                   db.bytes.size() + 1024),
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    Bytes b = db.bytes;
    c.damage(b);
    write_file(d / "bad.dat", b);
    auto r = run_cli({"verify", (d / "bad.dat").string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_NE(last_line(r.err).find("entries read"), std::string::npos) << r.err;
    auto j = run_cli({"verify", "--json", (d / "bad.dat").string()});
    EXPECT_EQ(nlohmann::json::parse(j.out)["entries"].get<std::uint64_t>(), c.entries_read) << j.out;
  }
  TempDir d;
  write_file(d / "good.dat", db.bytes);
  auto ok = run_cli({"verify", (d / "good.dat").string()});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "ok: 4 entries, 14000 bytes\n");
}

// Every single-bit flip of a packed sample world that changes what a reader gets is caught,
// except where the format keeps no check: the bytes of an uncompressed entry, an index
// record's id when the index stays sorted, its type code and its pruned flag.
namespace {

// Whether every entry of `archive` reads back as `contents`, in index order.
bool reads_as(const Bytes& archive, const std::vector<Bytes>& contents) {
  auto reader = KsaReader::from_bytes(archive);
  if (!reader) return false;
  std::size_t i = 0;
  for (const auto& e : reader->entries()) {
    if (!e || i >= contents.size()) return false;
    auto data = reader->read_entry(*e);
    if (!data || *data != contents[i++]) return false;
  }
  return i == contents.size();
}

}  // namespace

TEST(VerifyCommand, CatchesSingleBitFlipsInAPackedWorld) {
  SampleWorldDir world;
  const auto ksa = world / "world.ksa";
  ASSERT_EQ(run_cli({"pack", "-o", ksa, world.portal, world.cell}).status, 0);
  const Bytes original = read_file(ksa);
  auto reader = KsaReader::from_bytes(original);
  ASSERT_TRUE(reader);
  struct Range {
    std::uint64_t begin, end;
    bool compressed;
    bool checksummed;
  };
  std::vector<Range> stored;
  for (const auto& e : reader->entries()) {
    ASSERT_TRUE(e);
    // A zstd frame header's descriptor byte follows the 4-byte magic; bit 2 is the
    // content checksum flag.
    const bool checksum = e->is_compressed() && e->comp_size > 4 && (original[e->offset + 4] & 4) != 0;
    stored.push_back({e->offset, e->offset + e->comp_size, e->is_compressed(), checksum});
  }
  std::vector<Bytes> contents;
  for (const auto& e : reader->entries()) {
    auto data = reader->read_entry(*e);
    ASSERT_TRUE(data);
    contents.push_back(std::move(*data));
  }
  const std::uint64_t index = reader->header().index_offset;
  const auto count = reader->header().entry_count;

  std::mt19937_64 rng(20261214);
  constexpr int FLIPS = 150;
  int caught = 0, undetectable = 0, missed_required = 0;
  TempDir d;
  const auto path = (d / "flipped.ksa").string();
  for (int n = 0; n < FLIPS; ++n) {
    const std::uint64_t at = rng() % original.size();
    const int bit = static_cast<int>(rng() % 8);
    Bytes b = original;
    b[at] ^= static_cast<std::uint8_t>(1u << bit);
    write_file(path, b);
    const auto r = run_cli({"verify", path});
    ASSERT_NE(r.status, -1);
    ASSERT_NE(r.status, 2) << r.err;
    const bool flagged = r.status == 1;
    caught += flagged;
    // Where the flip landed, and whether the format lets verify see it.
    bool required = true;
    if (at >= index && at < index + 60ull * count) {
      const auto field = (at - index) % 60;
      if ((field >= FILE_ID && field < FILE_ID + 8) || (field == FLAGS && bit == 2)) required = false;
    } else {
      for (const auto& s : stored) {
        if (at >= s.begin && at < s.end) required = s.compressed && s.checksummed;
      }
    }
    if (!flagged) {
      ++undetectable;
      // A flip zstd ignores (an unused bit of a table description) leaves every entry's content
      // as it was: nothing is lost, so there is nothing for verify to see.
      if (required && !reads_as(b, contents)) {
        ++missed_required;
        ADD_FAILURE() << "flip of bit " << bit << " at byte " << at << " passed verify";
      }
    }
  }
  std::printf("[ figure ] verify caught %d of %d random single-bit flips of a packed sample world (%llu bytes); "
              "%d landed where the format keeps no check\n",
              caught, FLIPS, static_cast<unsigned long long>(original.size()), undetectable);
  EXPECT_EQ(missed_required, 0);
}

// Several sources: each reported, one error line for all, exit 1 when any fails.
TEST(VerifyCommand, SeveralSourcesAreEachReported) {
  SampleWorldDir world;
  auto both = run_cli({"verify", world.portal, world.cell});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find(world.portal + ": ok: "), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(world.cell + ": ok: "), std::string::npos) << both.out;
  const auto missing = world / "missing.dat";
  auto one_bad = run_cli({"verify", world.portal, missing, "--json"});
  EXPECT_EQ(one_bad.status, 1);
  const auto j = nlohmann::json::parse(one_bad.out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_TRUE(j[0]["ok"].get<bool>());
  EXPECT_FALSE(j[1]["ok"].get<bool>());
  EXPECT_NE(j[1]["error"].get<std::string>().find("missing.dat"), std::string::npos);
  EXPECT_EQ(last_line(one_bad.err), "error: 1 of 2 sources failed verification") << one_bad.err;
  EXPECT_EQ(std::count(one_bad.err.begin(), one_bad.err.end(), '\n'), 2) << one_bad.err;
  // info likewise.
  auto info = run_cli({"info", world.portal, world.cell, "--json"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out).size(), 2u);
  auto info_bad = run_cli({"info", world.portal, missing});
  EXPECT_EQ(info_bad.status, 1);
  EXPECT_EQ(last_line(info_bad.err), "error: 1 of 2 sources could not be opened") << info_bad.err;
}

// Namespaces are shown so that no two print alike: control characters as \xNN, a backslash
// doubled.
TEST(VerifyCommand, ShowsControlCharactersOfANamespaceEscaped) {
  KsaWriter w;
  const Bytes content(4000, 'k');  // compresses, so a changed byte fails the content checksum
  for (const char* ns : {"mod\x01", "mod\x02", "mod\\x01"}) EXPECT_TRUE(w.add(ns, 0x06000001, 6, content));
  TempDir d;
  ASSERT_TRUE(w.write(d / "a.ksa", KsaWriterOptions{.compress = true, .warning_sink = {}}));
  Bytes a = read_file(d / "a.ksa");
  // Damage the middle of each entry's stored bytes.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto at = get_u64(a, record_at(a, i, OFFSET)) + (get_u64(a, record_at(a, i, COMP_SIZE)) & 0xFFFFFFFFu) / 2;
    a[static_cast<std::size_t>(at)] ^= 0xFF;
  }
  write_file(d / "bad.ksa", a);
  const auto r = run_cli({"verify", (d / "bad.ksa").string()});
  EXPECT_EQ(r.status, 1);
  for (const char* shown : {"mod\\x01 0x06000001: ", "mod\\x02 0x06000001: ", "mod\\\\x01 0x06000001: "}) {
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + shown), std::string::npos) << shown << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find('\x01'), std::string::npos) << r.out;
  // A changed byte of a compressed entry fails its content checksum, and verify says so.
  EXPECT_NE(r.out.find("Failed to recover compressed file 06000001: the content checksum does not match"),
            std::string::npos)
      << r.out;
  const auto cat = run_cli({"cat", (d / "bad.ksa").string(), "--namespace", "mod\x02", "0x06000001"});
  EXPECT_NE(last_line(cat.err).find("the content checksum does not match"), std::string::npos) << cat.err;
}
