// Random reads from a KSA archive of 1,000,000 small entries (100 to 4,000 bytes) in three
// namespaces, against the same entries held the way an SQLite archive holds files: one
// table keyed by (namespace, id), zstd-compressed blobs, read by key through the sqlite3 C
// API, with the sparse index and with the plain binary search over single index records.
// Also reports how many index records a lookup reads (in how many reads) and how long the
// archive takes to open, with the sparse index filled lazily and at open.
//
// The dataset (about 1.5 GB in two files) is written under the temporary directory on the
// first run of the process and deleted at its end.
#include <sqlite3.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "bench_support.hpp"
#include "kestrine_dat/archive.hpp"

using namespace kestrine_dat;
namespace fs = std::filesystem;

namespace {

// Compares random lookups by key in a KSA archive with the same lookups in an SQLite table holding
// the same contents. main constructs the Dataset, which writes both files, and publishes it
// through the global pointer that the benchmarks read; its destructor deletes the files when main
// returns. The read benchmarks walk one shuffled key list from its front, so they fetch entries in
// the same order. The summary takes its read rates from the counters they record.
const std::uint32_t ENTRY_COUNT = static_cast<std::uint32_t>(kestrine_bench::scaled(1'000'000));
// Key::ns is an index into this array. The strings live for the whole process, which lets them be
// bound with SQLITE_STATIC.
const char* const NAMESPACES[3] = {"eor/portal", "eor/cell", "derived/test"};

// Content that compresses about as well as game records: words, floats and ids.
void fill_content(std::mt19937_64& rng, Bytes& out, std::size_t n) {
  static const char* words[] = {"the ", "cell ", "portal ", "surface ", "texture ", "frame ", "of ", "and ",
                                "polygon ", "vertex ", "0.5 ", "north ", "wall ", "stone ", "light "};
  out.clear();
  while (out.size() < n) {
    // One random number drives the whole step: bit 0 picks the kind and higher bits the value. For
    // r = 5 the bit is set and (5 >> 1) % 15 = 2 picks "portal ".
    const std::uint64_t r = rng();
    if (r & 1) {
      const char* w = words[(r >> 1) % std::size(words)];
      out.insert(out.end(), w, w + std::strlen(w));
    } else {
      const std::uint32_t v[2] = {static_cast<std::uint32_t>((r >> 8) % 4096), static_cast<std::uint32_t>(0x08000000u | ((r >> 20) & 0xF))};
      auto* p = reinterpret_cast<const std::uint8_t*>(v);
      out.insert(out.end(), p, p + 8);
    }
  }
  out.resize(n);
}

struct Key {
  std::uint8_t ns;
  std::uint32_t id;
};

// Owns the temporary directory and the two files in it for as long as it lives. The constructor
// does all the writing, so a Dataset that exists is ready to read.
struct Dataset {
  fs::path dir;
  fs::path ksa;
  fs::path sqlite;
  std::vector<Key> keys;  // every entry, in a random order
  std::uint64_t content_bytes = 0;

  Dataset() {
    dir = fs::temp_directory_path() / fmt::format("kestrine-bench-ksa-read-{}", ::getpid());
    fs::create_directories(dir);
    ksa = dir / "entries.ksa";
    sqlite = dir / "entries.sqlite";
    build();
  }
  ~Dataset() {
    // With an error_code a failed delete is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Three codes count as success, since sqlite3_step answers with DONE or ROW where the other
  // calls answer with OK. Anything else ends the process with SQLite's message.
  static void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      fmt::print(stderr, "sqlite {}: {}\n", what, sqlite3_errmsg(db));
      std::exit(1);
    }
  }

  void build() {
    fmt::print(stderr, "writing {} entries to {} ...\n", ENTRY_COUNT, dir.string());
    std::mt19937_64 rng(42);
    // Ids per namespace: sorted, spread over the 32-bit range.
    keys.reserve(ENTRY_COUNT);
    for (std::uint32_t i = 0; i < ENTRY_COUNT; ++i) {
      const auto ns = static_cast<std::uint8_t>(i % 3);
      // Each key gets its own block of 4096 ids within its namespace, so ids rise and never
      // repeat, as the primary key demands. For i = 7 that is namespace 1 and an id from 8192 to
      // 12287. The highest block, 333333, ends below 2^31, so nothing wraps.
      keys.push_back(Key{ns, static_cast<std::uint32_t>(i / 3) * 4096u + static_cast<std::uint32_t>(rng() % 4096)});
    }
    auto writer = KsaStreamWriter::create(ksa);
    if (!writer) std::exit(1);
    sqlite3* db = nullptr;
    check(sqlite3_open(sqlite.c_str(), &db), db, "open");
    // The database is thrown away afterwards, so journal and syncing are off for speed. BEGIN
    // opens one transaction for all the inserts; without it each insert would commit by itself.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                       "CREATE TABLE files(ns TEXT NOT NULL, id INTEGER NOT NULL, sz INTEGER NOT NULL, data BLOB,"
                       " PRIMARY KEY(ns, id)); BEGIN;",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr), db, "prepare");
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    Bytes content, compressed;
    for (const auto& k : keys) {
      fill_content(rng, content, 100 + rng() % 3901);
      content_bytes += content.size();
      if (!writer->write_entry(NAMESPACES[k.ns], k.id, 0, content)) std::exit(1);
      // As an SQLite archive stores a file: compressed when that is smaller, sz = content size.
      compressed.resize(ZSTD_compressBound(content.size()));
      const std::size_t n =
          ZSTD_compressCCtx(cctx, compressed.data(), compressed.size(), content.data(), content.size(), 3);
      // An equal size does not count as smaller. The reader tells the two forms apart by comparing
      // the blob's length with sz, so a compressed blob must be strictly shorter.
      const bool use = !ZSTD_isError(n) && n < content.size();
      const Bytes& stored = use ? compressed : content;
      // SQLITE_STATIC makes SQLite keep the pointers without copying, which works because the
      // buffers stay untouched until the step below has run.
      sqlite3_bind_text(insert, 1, NAMESPACES[k.ns], -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, k.id);
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(content.size()));
      // The compressed buffer still has the full bound as its size, so the length must come from
      // n.
      sqlite3_bind_blob(insert, 4, stored.data(), static_cast<int>(use ? n : content.size()), SQLITE_STATIC);
      check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    ZSTD_freeCCtx(cctx);
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    if (!writer->finish()) std::exit(1);
    // Shuffled only after both files are written, so entries go in with rising ids but are read
    // back in random order. The generator's fixed seed makes the order repeatable.
    std::shuffle(keys.begin(), keys.end(), rng);
    fmt::print(stderr, "archive {} MB, sqlite {} MB, content {} MB\n", fs::file_size(ksa) >> 20,
               fs::file_size(sqlite) >> 20, content_bytes >> 20);
  }
};

Dataset* dataset = nullptr;

void BM_KsaOpen(benchmark::State& state) {
  const KsaReaderOptions options{.build_index_at_open = state.range(0) != 0};
  std::size_t sparse_bytes = 0;
  for (auto _ : state) {
    auto reader = KsaReader::open(dataset->ksa, options);
    if (!reader) {
      state.SkipWithError(reader.error().to_string().c_str());
      return;
    }
    sparse_bytes = reader->sparse_index_bytes();
    benchmark::DoNotOptimize(reader->header());
  }
  state.counters["sparse_index_bytes"] = static_cast<double>(sparse_bytes);
}

void BM_KsaRandomRead(benchmark::State& state) {
  // Opened once, outside the timed loop, so a sparse index filled by lookups keeps what earlier
  // iterations put in it.
  auto reader = KsaReader::open(dataset->ksa, KsaReaderOptions{.sparse_index = state.range(0) != 0});
  if (!reader) {
    state.SkipWithError(reader.error().to_string().c_str());
    return;
  }
  std::size_t i = 0;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    const Key& k = dataset->keys[i++ % dataset->keys.size()];
    KsaLookupStats stats;
    auto entry = reader->find_entry_in_namespace(NAMESPACES[k.ns], k.id, stats);
    // A failed lookup is turned into a failed read, so one check below handles both.
    auto content = entry ? reader->read_entry(*entry) : Result<Bytes>(std::unexpected(entry.error()));
    if (!content) {
      state.SkipWithError(content.error().to_string().c_str());
      return;
    }
    bytes += content->size();
    records += stats.index_records_read;
    reads += stats.index_reads;
    benchmark::DoNotOptimize(content->data());
  }
  // At least 1, so the per-lookup averages below cannot divide by zero.
  const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["index_records_per_lookup"] = static_cast<double>(records) / n;
  state.counters["index_reads_per_lookup"] = static_cast<double>(reads) / n;
}

void BM_SqliteRandomRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dataset->sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the SQLite database");
    return;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT sz, data FROM files WHERE ns = ?1 AND id = ?2", -1, &select, nullptr);
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::size_t i = 0;
  std::uint64_t bytes = 0;
  Bytes out;
  for (auto _ : state) {
    const Key& k = dataset->keys[i++ % dataset->keys.size()];
    sqlite3_bind_text(select, 1, NAMESPACES[k.ns], -1, SQLITE_STATIC);
    sqlite3_bind_int64(select, 2, k.id);
    // Leaves the loop with break, not return, so that the context, statement and connection are
    // still released below.
    if (sqlite3_step(select) != SQLITE_ROW) {
      state.SkipWithError("missing row");
      break;
    }
    const auto sz = static_cast<std::size_t>(sqlite3_column_int64(select, 0));
    // SQLite owns this memory, and it is valid only until the statement is stepped or reset. The
    // content is therefore copied or decompressed out before the reset at the end of the loop.
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 1));
    const auto len = static_cast<std::size_t>(sqlite3_column_bytes(select, 1));
    // A fresh buffer per read, as the archive returns one.
    out = Bytes(sz);
    // Equal lengths mean the content was stored as it is, by the rule in build.
    if (len == sz) {
      std::memcpy(out.data(), blob, len);
    } else if (ZSTD_decompressDCtx(dctx, out.data(), out.size(), blob, len) != sz) {
      state.SkipWithError("bad blob");
      break;
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
    sqlite3_reset(select);
  }
  ZSTD_freeDCtx(dctx);
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_KsaOpen)->ArgName("index_at_open")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KsaRandomRead)->ArgName("sparse")->Arg(1)->Arg(0)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRandomRead)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Dataset data;
  dataset = &data;
  auto rep = kestrine_bench::run_all(argc, argv);
  const double ksa = rep.counter("BM_KsaRandomRead/sparse:1", "reads_per_s");
  const double plain = rep.counter("BM_KsaRandomRead/sparse:0", "reads_per_s");
  const double sql = rep.counter("BM_SqliteRandomRead", "reads_per_s");
  fmt::print("\nrandom reads, {} entries in 3 namespaces, single thread:\n", ENTRY_COUNT);
  fmt::print("  KSA, sparse index  {:>10.0f} lookups+reads/s\n", ksa);
  fmt::print("  KSA, plain search  {:>10.0f} lookups+reads/s\n", plain);
  fmt::print("  SQLite             {:>10.0f} lookups+reads/s\n", sql);
  if (sql > 0) {
    fmt::print("  KSA sparse / SQLite = {:.2f}x (goal >= 2x)\n", ksa / sql);
    fmt::print("  KSA plain / SQLite  = {:.2f}x\n", plain / sql);
    kestrine_bench::figure(fmt::format("KSA random lookup+read / SQLite ({} entries)", ENTRY_COUNT), ksa / sql, "x",
                           ">= 2x");
  }
  // A plain binary search reads about log2 of the number of records it covers: 333,333 per
  // namespace gives 18.35, the yardstick for the plain figure.
  fmt::print("  index records read per lookup: sparse {:.2f} in {:.2f} reads; plain {:.2f} (log2 of a namespace's "
             "{} entries = {:.2f})\n",
             rep.counter("BM_KsaRandomRead/sparse:1", "index_records_per_lookup"),
             rep.counter("BM_KsaRandomRead/sparse:1", "index_reads_per_lookup"),
             rep.counter("BM_KsaRandomRead/sparse:0", "index_records_per_lookup"), ENTRY_COUNT / 3,
             std::log2(ENTRY_COUNT / 3.0));
  const double index_bytes = static_cast<double>(ENTRY_COUNT) * KsaEntry::SIZE;
  // Taken from the variant filled at open, since the other is measured before a lookup has filled
  // anything.
  const double sparse_bytes = rep.counter("BM_KsaOpen/index_at_open:1", "sparse_index_bytes");
  fmt::print("  open: {:.3f} ms with the sparse index filled by lookups, {:.3f} ms filled at open\n",
             rep.find("BM_KsaOpen/index_at_open:0") * 1e3, rep.find("BM_KsaOpen/index_at_open:1") * 1e3);
  if (sparse_bytes > 0) {
    fmt::print("  sparse index {:.0f} KiB for a {:.0f} MiB index (1/{:.0f})\n", sparse_bytes / 1024,
               index_bytes / (1 << 20), index_bytes / sparse_bytes);
  }
  return 0;
}
