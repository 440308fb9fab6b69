// Opening sources by path: the format told by content, NAMESPACE=PATH, directories of
// extracted entries, and what a path that is none of them is told.
#include "kestrine_dat/containers/source_open.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::bytes_of;
using kestrine_test::random_bytes;
using kestrine_test::TempDir;
using kestrine_test::write_file;

namespace {

// The content spells the id in decimal, so 0x06000001 holds "dat 100663297". A failed ASSERT
// leaves only this helper; the calling test goes on.
void write_dat(const std::filesystem::path& p, std::uint32_t dataset, const std::vector<std::uint32_t>& ids) {
  DatWriter w(DatWriterOptions{.dataset = dataset});
  for (auto id : ids) ASSERT_TRUE(w.add_file(id, bytes_of("dat " + std::to_string(id))));
  ASSERT_TRUE(w.write(p));
}

void write_ksa(const std::filesystem::path& p) {
  KsaWriter w;
  ASSERT_TRUE(w.add("my/mod", 7, 0, bytes_of("archived")));
  ASSERT_TRUE(w.write(p));
}

// Any other kind of error becomes a readable text instead of a null dereference, so a failed
// comparison shows what really came back.
std::string other_text(const DatError& e) {
  const auto* o = e.get<DatError::Other>();
  return o ? o->message : "not Other: " + e.debug();
}

}  // namespace

TEST(SourceOpen, TheFormatFollowsTheContentNotTheName) {
  TempDir dir;
  // The suffixes are swapped on purpose: the database is called .ksa and the archive .dat, so
  // choosing by name would get both wrong.
  write_dat(dir / "portal.ksa", DatHeader::DATASET_PORTAL, {0x06000001});
  write_ksa(dir / "archive.dat");
  auto dat = open_source_path((dir / "portal.ksa").string());
  ASSERT_TRUE(dat) << dat.error().to_string();
  EXPECT_EQ(dat->format, SourceFormat::Dat);
  EXPECT_EQ(dat->dat_namespace, "eor/portal");
  EXPECT_EQ(dat->path, dir / "portal.ksa");
  // The concrete type behind the interface shows which reader was picked, beyond what the format
  // field claims.
  EXPECT_NE(dynamic_cast<const DatDatabase*>(dat->source.get()), nullptr);
  EXPECT_EQ(*dat->source->get_file_by_key({"eor/portal", 0x06000001}), bytes_of("dat 100663297"));

  auto ksa = open_source_path((dir / "archive.dat").string(), SourceOpenOptions{.max_entry_size = 4});
  ASSERT_TRUE(ksa) << ksa.error().to_string();
  EXPECT_TRUE(ksa->is_archive());
  EXPECT_TRUE(ksa->dat_namespace.empty());
  EXPECT_TRUE(ksa->source->exists_by_key({"my/mod", 7}));
  // The ceiling reaches the reader: the entry holds more than four bytes.
  EXPECT_FALSE(ksa->source->get_file_by_key({"my/mod", 7}));
  // The same read succeeds without the ceiling, so the failure above comes from the limit of 4
  // against the 8 bytes of "archived", not from a bad archive.
  EXPECT_TRUE(open_source_path((dir / "archive.dat").string())->source->get_file_by_key({"my/mod", 7}));
}

TEST(SourceOpen, NamespaceEqualsPathForcesTheNamespace) {
  TempDir dir;
  write_dat(dir / "cell.dat", DatHeader::DATASET_CELL, {0xA9B4FFFF});
  write_dat(dir / "blank.dat", 0, {});
  write_dat(dir / "a=b.dat", DatHeader::DATASET_PORTAL, {0x06000001});
  struct Case {
    std::string arg;
    std::filesystem::path path;
    std::optional<std::string> forced;
  };
  // With nothing before the '=', as in the last case, no namespace is split off and the path keeps
  // the sign.
  const std::vector<Case> cases{
      {"my/mod=" + (dir / "cell.dat").string(), dir / "cell.dat", "my/mod"},
      {(dir / "cell.dat").string(), dir / "cell.dat", std::nullopt},
      // A path that exists is taken whole, '=' and all.
      {(dir / "a=b.dat").string(), dir / "a=b.dat", std::nullopt},
      {"=" + (dir / "cell.dat").string(), "=" + (dir / "cell.dat").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // The "a=b.dat" case depends on the file being on disk, so the databases have to be written
    // before anything is parsed.
    const auto parsed = parse_source_arg(c.arg);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.forced_namespace, c.forced);
  }
  // The forced name replaces the one the header would give: the same file opened bare is eor/cell.
  auto forced = open_source_path("my/mod=" + (dir / "cell.dat").string());
  ASSERT_TRUE(forced) << forced.error().to_string();
  EXPECT_EQ(forced->dat_namespace, "my/mod");
  EXPECT_EQ(forced->source->namespaces(), std::vector<std::string>{"my/mod"});
  EXPECT_EQ(open_source_path((dir / "cell.dat").string())->dat_namespace, "eor/cell");
  EXPECT_TRUE(open_source_path((dir / "a=b.dat").string()));

  // An empty database whose header names no kind is refused unless its namespace is forced.
  auto blank = open_source_path((dir / "blank.dat").string());
  ASSERT_FALSE(blank);
  EXPECT_EQ(other_text(blank.error()),
            (dir / "blank.dat").string() +
                ": not a DAT database or KSA archive: its header names no database kind (dataset 0) and it holds no "
                "files; give NAMESPACE=PATH if it really is a database");
  EXPECT_TRUE(open_source_path("x/y=" + (dir / "blank.dat").string()));

  // The label is 36 bytes long. The file itself is a good database, so the refusal can only come
  // from the namespace.
  const auto bad = "a-label-longer-than-thirty-two-bytes=" + (dir / "cell.dat").string();
  auto refused = open_source_path(bad);
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // message must open with the whole argument, label included; the reason after it is left free.
  EXPECT_EQ(other_text(refused.error()).rfind(bad + ": Invalid namespace: ", 0), 0u) << other_text(refused.error());
}

TEST(SourceOpen, PathsThatAreNoSourceAreNamed) {
  TempDir dir;
  // A fixed seed gives the same bytes on every run, so the random file cannot resemble a known
  // format on one run and not on another.
  std::mt19937_64 rng(5);
  write_file(dir / "empty.bin", {});
  write_file(dir / "random.bin", random_bytes(rng, 5000));
  // The opening bytes mark it as an archive and the 0xEE filler up to 40 bytes makes the rest
  // invalid, so it must be reported as damaged rather than as an unknown format.
  Bytes damaged = bytes_of("KSA");
  damaged.push_back(0);
  damaged.resize(40, 0xEE);
  write_file(dir / "damaged.ksa", damaged);
  struct Case {
    std::string name;
    std::string prefix;  // of the message
  };
  const std::vector<Case> cases{
      {"empty.bin", "not a DAT database or KSA archive: "},
      {"random.bin", "not a DAT database or KSA archive: "},
      {"damaged.ksa", "damaged KSA archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_source_path((dir / c.name).string());
    ASSERT_FALSE(r);
    EXPECT_EQ(other_text(r.error()).rfind((dir / c.name).string() + ": " + c.prefix, 0), 0u)
        << other_text(r.error());
  }
  // A path that does not exist is a PathError carrying the path and the system's reason, not the
  // Other text used for files whose content is wrong.
  auto missing = open_source_path((dir / "missing.dat").string());
  ASSERT_FALSE(missing);
  const auto* p = missing.error().get<DatError::PathError>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, dir / "missing.dat");
  EXPECT_EQ(p->source.kind, IoKind::NotFound);
}

TEST(SourceOpen, DirectoriesInTheLayoutExtractWrites) {
  TempDir dir;
  const auto root = dir / "mod";
  std::filesystem::create_directories(root / "eor" / "portal");
  std::filesystem::create_directories(root / "my" / "mod");
  std::filesystem::create_directories(root / "a-label-longer-than-thirty-two-bytes");
  write_file(root / "eor/portal/06000001.bin", bytes_of("one"));
  write_file(root / "eor/portal/0600000a.bin", bytes_of("lower-case hex"));
  write_file(root / "my/mod/00000007.bin", bytes_of("seven"));
  // Skipped: names that are no entry, and directories that are no namespace label.
  write_file(root / "eor/portal/0600000G.bin", bytes_of("not hex"));
  write_file(root / "eor/portal/6000001.bin", bytes_of("seven digits"));
  write_file(root / "eor/portal/06000002.txt", bytes_of("another suffix"));
  write_file(root / "a-label-longer-than-thirty-two-bytes/06000003.bin", bytes_of("no namespace"));

  auto opened = open_source_path(root.string());
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(opened->is_directory());
  EXPECT_TRUE(opened->dat_namespace.empty());
  // A reference into the opened result, which must stay alive for all the lookups below.
  const auto& src = *opened->source;
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> listed;
  // The vectors are compared whole, so order counts as well: by namespace, then by id. The sizes
  // are the content lengths, such as 3 for "one", and the file named 0600000a is listed as id
  // 0x0600000A.
  for (const auto& e : src.list_entries()) listed.emplace_back(e.ns, e.metadata.file_id, e.metadata.size);
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> expected{
      {"eor/portal", 0x06000001, 3}, {"eor/portal", 0x0600000A, 14}, {"my/mod", 7, 5}};
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(src.has_namespace("my/mod"));
  // "my" is only the parent directory of my/mod; half a label is no namespace.
  EXPECT_FALSE(src.has_namespace("my"));
  EXPECT_EQ(*src.get_file_by_key({"eor/portal", 0x0600000A}), bytes_of("lower-case hex"));
  // The only 06000003.bin lies under the overlong label, so it must not turn up in eor/portal.
  EXPECT_FALSE(src.get_metadata_by_key({"eor/portal", 0x06000003}));
  auto absent = src.get_file_by_key({"eor/portal", 0x06000004});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().get<DatError::NotFound>(), nullptr);
  // Each lookup reads the file as it is now.
  write_file(root / "my/mod/00000007.bin", bytes_of("edited"));
  // The source was opened and listed while the file held the 5 bytes of "seven". Content or a size
  // kept from then would return the old text or cut "edited" short.
  EXPECT_EQ(*src.get_file_by_key({"my/mod", 7}), bytes_of("edited"));

  // A directory holding no entry is no source.
  std::filesystem::create_directories(dir / "nothing" / "eor" / "portal");
  // The tree has a well-formed namespace directory but no file in it, and the directory alone is
  // not enough.
  auto none = open_source_path((dir / "nothing").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(other_text(none.error()),
            (dir / "nothing").string() +
                ": not a DAT database or KSA archive: a directory source holds entries as NAMESPACE/XXXXXXXX.bin "
                "(as extract writes them); this one holds none");
  // Called directly, without the path checks of open_source_path, a missing directory must still
  // be an error and not an empty source.
  EXPECT_FALSE(open_directory_source(dir / "missing"));
}
