// The packing pipeline: lent worker threads write the same archive as the calling thread alone,
// failures keep their list order, and a caller that lends no thread still gets its archive.
#include "kestrine_dat/pack.hpp"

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

// The fixed seed makes every call build the same 300 entries, so archives from separate runs can
// be compared byte for byte. Sizes run from 0 to 8999, with every fortieth entry empty; odd
// entries draw on three letters and compress well, while even ones are random bytes. Every fifth
// entry goes to eor/cell, 60 in all.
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
  // The launcher keeps a reference to this vector, so it must outlive the packing call. Each
  // jthread joins when the vector is destroyed on return, so no worker runs on into the next run.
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
  // Returning false drops the item, and bytes changed in place are what gets packed. Of the 300
  // ids, 43 leave remainder 3 and are dropped.
  options.transforms.push_back([](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.file_id % 7 == 3) return false;
    if (item.file_id % 7 == 4) item.bytes.push_back(0x5A);
    return true;
  });
  std::uint64_t taken = 0;
  options.on_entry = [&] { ++taken; };
  auto one = pack_with(src, dir / "one.ksa", options, 0);
  ASSERT_TRUE(one) << one.error().to_string();
  // Dropped entries are counted too, hence 300. The check has to come before the loop below,
  // because the copied options still add to this same counter.
  EXPECT_EQ(taken, 300u);
  const Bytes expected = read_file(dir / "one.ksa");
  EXPECT_EQ(KsaReader::from_bytes(expected)->header().entry_count, one->entries);
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const auto out = dir / fmt::format("w{}.ksa", workers);
    auto r = pack_with(src, out, options, workers);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->entries, one->entries);
    EXPECT_EQ(r->content_bytes, one->content_bytes);
    // Equal bytes mean that neither the number of workers nor the order in which they finish shows
    // in the archive.
    EXPECT_EQ(read_file(out), expected);
  }
}

TEST(PackManyThreads, TheFirstFailureInListOrderEndsTheRun) {
  TempDir dir;
  const auto src = mixed_source();
  PackOptions options;
  // The ids end in 240 and 145, both multiples of 5, so they share a namespace and 145 is listed
  // first. A worker may reach 240 sooner, yet the error for 145 must be the one returned.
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
  // The list is taken once so that an unreadable entry can be put at a chosen place relative to
  // the refused one.
  auto listed = select_pack_entries(src, options);
  ASSERT_TRUE(listed);
  const auto is_refused = [](const ResourceEntry& e) { return e.metadata.file_id == 0x06000091; };
  const auto refused = static_cast<std::size_t>(std::find_if(listed->begin(), listed->end(), is_refused) - listed->begin());
  const auto missing = not_found(0x07000001).error().to_string();
  struct Case {
    std::size_t at;  // where the entry no source holds goes in the list
    std::string error;
  };
  // Inserting at the refused index pushes the refused entry one place back, so the missing one
  // fails first; one place later, the refusal wins. The front and the end of the list cover the
  // extremes.
  for (const auto& c : {Case{refused, missing}, Case{refused + 1, "Other error: refused 0x06000091"}, Case{0, missing},
                        Case{listed->size(), "Other error: refused 0x06000091"}}) {
    auto entries = *listed;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(c.at),
                   ResourceEntry{"eor/portal", ResourceMetadata{0x07000001, 10, false}});
    for (unsigned workers : {0u, 1u, 3u}) {
      SCOPED_TRACE(fmt::format("at {}, {} workers", c.at, workers));
      std::vector<std::jthread> threads;
      // A fresh copy for each run keeps a launcher from holding on to the thread vector of an
      // earlier round, which is gone by then.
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
  // Packed by the calling thread alone, this archive is the reference for the run that gets one
  // worker of three.
  ASSERT_TRUE(pack_archive(src, dir / "one.ksa", PackOptions{}));
  // No thread at all: an error, not a hang.
  PackOptions none;
  none.workers = 3;
  none.launch_worker = [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  auto r = pack_archive(src, dir / "none.ksa", none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Other error: pack: no worker thread could be started");
  // One thread of three: the archive all the same.
  std::vector<std::jthread> threads;
  PackOptions some;
  some.workers = 3;
  // The first call starts a thread and each later one throws, so a single worker has to do the
  // work of three.
  some.launch_worker = [&](std::function<void()> work) {
    if (!threads.empty()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    threads.emplace_back(std::move(work));
  };
  ASSERT_TRUE(pack_archive(src, dir / "some.ksa", some));
  // Clearing the vector joins the worker before the files are compared.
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
  EXPECT_EQ(entries->size(), 60u);
  for (const auto& e : *entries) EXPECT_EQ(e.ns, "eor/cell");
  // The directory "missing" does not exist, so the output cannot be created; the error must carry
  // the full path as a field, not just as text.
  auto r = pack_archive(src, dir / "missing" / "x.ksa", options);
  ASSERT_FALSE(r);
  const auto* p = r.error().get<DatError::PathError>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, dir / "missing" / "x.ksa");
}

}  // namespace
