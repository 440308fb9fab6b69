// The packing pipeline: lent worker threads write the same archive as the calling thread alone,
// failures keep their list order, and a caller that lends no thread still gets its archive;
// pack_to_file replaces its output only with a complete archive.
#include "kestrine_dat/packing/pack.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "kestrine_dat/archive.hpp"
#include "memory_source.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::MemorySource;
using kestrine_test::read_file;
using kestrine_test::TempDir;

namespace {

// Seeded the same way on each call, this gives 300 reproducible entries. Entries 0, 40, 80 and so
// on are empty, and the rest have up to 8999 bytes. Odd entries repeat three letters and even ones
// are random, so both compressible and incompressible content is packed. Indexes divisible by 5 go
// to eor/cell and the others to eor/portal.
MemorySource mixed_source() {
  MemorySource src;
  std::mt19937 rng(21);
  for (std::uint32_t i = 0; i < 300; ++i) {
    Bytes b(i % 40 == 0 ? 0 : rng() % 9000);
    for (auto& c : b) c = static_cast<std::uint8_t>(i % 2 ? 'a' + rng() % 3 : rng());
    src.add(i % 5 == 0 ? "eor/cell" : "eor/portal", 0x06000000 + i, std::move(b), i % 11 == 0);
  }
  return src;
}

// Packs with `workers` threads lent through the launcher (none: the calling thread alone).
Result<PackSummary> pack_with(const ResourceSource& src, const std::filesystem::path& out, PackOptions options,
                              unsigned workers) {
  // Declared outside the if so that the threads live through the packing call; they are joined
  // when the function returns. The options are a copy, so the launcher set here never reaches the
  // caller's own options.
  std::vector<std::jthread> threads;
  if (workers > 0) {
    options.workers = workers;
    options.launch_worker = [&](std::function<void()> work) { threads.emplace_back(std::move(work)); };
  }
  return pack_archive(src, out, options);
}

TEST(PackManyThreads, LentWorkersWriteTheSameArchiveAsTheCallingThread) {
  TempDir dir;
  const auto src = mixed_source();
  // A transform that drops some entries and rewrites others runs on the workers too.
  PackOptions options;
  // A false result leaves the item out of the archive, while true keeps it with whatever bytes it
  // then holds. With 300 consecutive ids, 43 are dropped this way.
  options.transforms.push_back([](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.file_id % 7 == 3) return false;
    if (item.file_id % 7 == 4) item.bytes.push_back(0x5A);
    return true;
  });
  std::uint64_t taken = 0;
  options.on_entry = [&] { ++taken; };
  auto one = pack_with(src, dir / "one.ksa", options, 0);
  ASSERT_TRUE(one) << one.error().to_string();
  // The callback fires for dropped entries as well. Later runs share the counter through the
  // captured reference, so only the first run can be checked against 300.
  EXPECT_EQ(taken, 300u);
  const Bytes expected = read_file(dir / "one.ksa");
  // The header must count what was written after the transform, not what was listed.
  EXPECT_EQ(KsaReader::from_bytes(expected)->header().entry_count, one->entries);
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const auto out = dir / fmt::format("w{}.ksa", workers);
    auto r = pack_with(src, out, options, workers);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->entries, one->entries);
    EXPECT_EQ(r->content_bytes, one->content_bytes);
    // The sequential archive is the standard: a worker that finishes early must not change the
    // order or the content of what is written.
    EXPECT_EQ(read_file(out), expected);
  }
}

TEST(PackManyThreads, TheFirstFailureInListOrderEndsTheRun) {
  TempDir dir;
  const auto src = mixed_source();
  PackOptions options;
  // Entry 145 (0x91) is listed before entry 240 (0xF0), since both are in eor/cell. With several
  // workers either may be refused first in time, but the result must name 145.
  options.transforms.push_back([](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.file_id == 0x060000F0 || item.file_id == 0x06000091) {
      return std::unexpected(DatError(DatError::Other{fmt::format("refused 0x{:08X}", item.file_id)}));
    }
    return true;
  });
  for (unsigned workers : {0u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    auto r = pack_with(src, dir / "x.ksa", options, workers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Other error: refused 0x06000091");  // both in eor/cell
  }
}

TEST(PackManyThreads, AFailedReadEndsTheRunInListOrderToo) {
  // Whichever thread reads it, an entry the source cannot read fails only when its turn comes:
  // after a transform's earlier failure and before a later one.
  TempDir dir;
  const auto src = mixed_source();
  PackOptions options;
  options.transforms.push_back([](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.file_id == 0x06000091) return std::unexpected(DatError(DatError::Other{"refused 0x06000091"}));
    return true;
  });
  // pack_entries takes an explicit list, so the selection is made once here and then altered for
  // each case.
  auto listed = select_pack_entries(src, options);
  ASSERT_TRUE(listed);
  const auto is_refused = [](const ResourceEntry& e) { return e.metadata.file_id == 0x06000091; };
  const auto refused = static_cast<std::size_t>(std::find_if(listed->begin(), listed->end(), is_refused) - listed->begin());
  // The expected text comes from not_found itself, so the test follows its wording.
  const auto missing = not_found(0x07000001).error().to_string();
  struct Case {
    std::size_t at;  // where the entry no source holds goes in the list
    std::string error;
  };
  // If the refused entry is at index r, an insertion at r moves it to r + 1 and the missing entry
  // fails first, while an insertion at r + 1 leaves the refusal first. Index 0 and the end of the
  // list check the same rule far from the refused entry.
  for (const auto& c : {Case{refused, missing}, Case{refused + 1, "Other error: refused 0x06000091"}, Case{0, missing},
                        Case{listed->size(), "Other error: refused 0x06000091"}}) {
    auto entries = *listed;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(c.at),
                   ResourceEntry{"eor/portal", ResourceMetadata{0x07000001, 10, false}});
    for (unsigned workers : {0u, 1u, 3u}) {
      SCOPED_TRACE(fmt::format("at {}, {} workers", c.at, workers));
      std::vector<std::jthread> threads;
      // Each run sets a launcher that refers to its own thread vector, so the shared options are
      // copied and left without one.
      PackOptions run = options;
      if (workers > 0) {
        run.workers = workers;
        run.launch_worker = [&](std::function<void()> work) { threads.emplace_back(std::move(work)); };
      }
      auto r = pack_entries(src, entries, dir / "x.ksa", run);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(PackManyThreads, ALauncherThatCannotStartAThreadFailsOrCarriesOn) {
  TempDir dir;
  const auto src = mixed_source();
  // This run has no launcher and gives the archive that the short-handed run must reproduce.
  ASSERT_TRUE(pack_archive(src, dir / "one.ksa", PackOptions{}));
  // No thread at all: an error, not a hang.
  PackOptions none;
  none.workers = 3;
  // Throwing system_error is how a launcher reports that no thread could be had, as the
  // std::thread constructor does.
  none.launch_worker = [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  auto r = pack_archive(src, dir / "none.ksa", none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Other error: pack: no worker thread could be started");
  // One thread of three: the archive all the same.
  std::vector<std::jthread> threads;
  PackOptions some;
  some.workers = 3;
  some.launch_worker = [&](std::function<void()> work) {
    // Only the first request succeeds, so two of the three expected workers never exist; packing
    // must not wait for them.
    if (!threads.empty()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    threads.emplace_back(std::move(work));
  };
  ASSERT_TRUE(pack_archive(src, dir / "some.ksa", some));
  // Destroying a jthread joins it, so the worker has ended before the archives are read.
  threads.clear();
  EXPECT_EQ(read_file(dir / "some.ksa"), read_file(dir / "one.ksa"));
}

TEST(Pack, SelectorsNarrowAndTheCreateErrorNamesThePath) {
  TempDir dir;
  const auto src = mixed_source();
  PackOptions options;
  options.selectors.push_back(namespace_selector("eor/cell"));
  auto entries = select_pack_entries(src, options);
  ASSERT_TRUE(entries);
  // One entry in five of the 300 is in eor/cell.
  EXPECT_EQ(entries->size(), 60u);
  for (const auto& e : *entries) EXPECT_EQ(e.ns, "eor/cell");
  // The parent directory is absent, so creating the file fails, and the error keeps the whole
  // output path in a PathError.
  auto r = pack_archive(src, dir / "missing" / "x.ksa", options);
  ASSERT_FALSE(r);
  const auto* p = r.error().get<DatError::PathError>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, dir / "missing" / "x.ksa");
}

// Lists leftovers directly inside the directory, without descending into others; an empty result
// shows that a run cleaned up after itself.
std::vector<std::string> temporary_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(PackToFile, WritesTheArchiveBesideAndRenamesIt) {
  TempDir dir;
  const auto src = mixed_source();
  auto entries = select_pack_entries(src, PackOptions{});
  ASSERT_TRUE(entries);
  // The reference is written straight to its path by pack_entries, so the comparison shows that
  // going through a temporary file changes nothing in the archive.
  ASSERT_TRUE(pack_entries(src, *entries, dir / "expected.ksa", PackOptions{}));
  const Bytes expected = read_file(dir / "expected.ksa");
  // With its own worker threads, lent ones, or none, the same archive; the temporary file is
  // watched while it lives and gone afterwards.
  for (unsigned workers : {1u, 2u, 5u}) {
    SCOPED_TRACE(workers);
    const auto out = dir / fmt::format("w{}.ksa", workers);
    // The output already exists with other content, so each run has to replace a file, not just
    // create one.
    kestrine_test::write_file(out, Bytes{1, 2, 3});
    std::vector<std::pair<std::filesystem::path, bool>> watched;
    PackOptions options;
    options.workers = workers;
    PackFileOptions file;
    // The callback comes once with true before the file is made and once with false after it is
    // gone, so the file is absent both times. A caller can thus register the path before there is
    // anything to clean up.
    file.watch_temp = [&](const std::filesystem::path& temp, bool live) {
      watched.emplace_back(temp, live);
      EXPECT_EQ(std::filesystem::exists(temp), false) << "watched before it is made and after it is gone";
    };
    auto r = pack_to_file(src, *entries, out, options, file);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_file(out), expected);
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_TRUE(watched[0].second);
    EXPECT_FALSE(watched[1].second);
    EXPECT_EQ(watched[0].first, watched[1].first);
    EXPECT_EQ(watched[0].first.parent_path(), dir.path());
    // The temporary name starts with a dot and the output's name, such as .w2.ksa. for two
    // workers, and it lies in the output's own directory.
    EXPECT_EQ(watched[0].first.filename().string().rfind(fmt::format(".w{}.ksa.", workers), 0), 0u);
    EXPECT_TRUE(temporary_files(dir.path()).empty());
  }
}

TEST(PackToFile, AFailedOrCancelledRunLeavesTheOutputAsItWas) {
  TempDir dir;
  const auto src = mixed_source();
  auto entries = select_pack_entries(src, PackOptions{});
  ASSERT_TRUE(entries);
  const auto out = dir / "out.ksa";
  const Bytes before{9, 9, 9};
  // The three bytes stand for an earlier output. The two links below give the same file other
  // names, which the input check has to see through.
  kestrine_test::write_file(out, before);
  std::filesystem::create_hard_link(out, dir / "link.ksa");
  std::filesystem::create_symlink(out, dir / "symlink.ksa");

  PackOptions refusing;
  refusing.transforms.push_back([](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.file_id == 0x06000100) return std::unexpected(DatError(DatError::Other{"refused"}));
    return true;
  });
  // Both callbacks share this counter by reference, and copies of the options still refer to it.
  std::uint64_t taken = 0;
  PackOptions cancelling;
  cancelling.on_entry = [&] { ++taken; };
  // The test is for equality, so the run stops only if it asks while the count is exactly 50.
  cancelling.cancelled = [&] { return taken == 50; };
  struct Case {
    std::string name;
    PackOptions options;
    std::vector<std::filesystem::path> inputs;
    std::string error;
  };
  // Builds the expected refusal, which names the output first and then the input as the caller
  // spelled it.
  const auto is_input = [&](const std::filesystem::path& in) {
    return fmt::format("Other error: {}: the output is the input {}; write to another path", out.string(), in.string());
  };
  // The last two cases use default options, so nothing but the inputs can stop them. The missing
  // file ahead of link.ksa shows that an input that does not exist is passed over and the search
  // goes on.
  const std::vector<Case> cases{
      {"a transform fails", refusing, {}, "Other error: refused"},
      {"cancelled", cancelling, {}, "Other error: pack: cancelled"},
      {"the output is an input by a hard link", {}, {dir / "missing", dir / "link.ksa"}, is_input(dir / "link.ksa")},
      {"the output is an input by a symbolic link", {}, {dir / "symlink.ksa"}, is_input(dir / "symlink.ksa")},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(fmt::format("{}, {} workers", c.name, workers));
      // Without the reset, the second cancelled run would start from the count the first one left,
      // and the limit of 50 would no longer mean 50 entries.
      taken = 0;
      PackOptions options = c.options;
      options.workers = workers;
      auto r = pack_to_file(src, *entries, out, options, PackFileOptions{.inputs = c.inputs, .watch_temp = {}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      // Whether the run stops before packing or midway, the old bytes stay, since the output is
      // replaced only at the end.
      EXPECT_EQ(read_file(out), before);
      EXPECT_TRUE(temporary_files(dir.path()).empty());
    }
  }
  // The temporary file cannot be made: a PathError naming the output.
  auto r = pack_to_file(src, *entries, dir / "missing" / "x.ksa", PackOptions{});
  ASSERT_FALSE(r);
  const auto* p = r.error().get<DatError::PathError>();
  ASSERT_NE(p, nullptr);
  // The caller never chose the temporary name, so the error has to give the output path instead.
  EXPECT_EQ(p->path, dir / "missing" / "x.ksa");
}

}  // namespace
