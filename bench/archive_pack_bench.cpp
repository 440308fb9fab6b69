// Packing a KSA archive: MB/s of input for a 300 MB mix of compressible and incompressible
// entries written through KsaStreamWriter, as a ratio to zstd level 3 compressing the same
// bytes in the same process (the ceiling: packing compresses every entry once and writes it);
// then `kestrine pack` of an uncompressed archive of the same entries with one job against
// zstd, and with two jobs against one job.
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "bench_support.hpp"
#include "kestrine_dat/archive.hpp"

using namespace kestrine_dat;
namespace fs = std::filesystem;

namespace {

// Measures how fast one fixed set of generated entries is packed: by bare zstd, by
// KsaStreamWriter, and by the kestrine command run as a child process. The benchmarks share the
// set through mix(), so their times can be divided by one another. main builds the set and writes
// the command's uncompressed source before it runs the benchmarks, then turns the recorded times
// into ratios and deletes the temporary archives.
const std::uint64_t TOTAL_BYTES = kestrine_bench::scaled(300ull << 20);

struct Mix {
  std::vector<Bytes> entries;
  std::uint64_t bytes = 0;

  Mix() {
    // Half the entries text-like (compressible), half random (kept as is); 4 KiB to 256 KiB.
    std::mt19937_64 rng(5);
    static const char* words[] = {"the ", "cell ", "portal ", "surface ", "texture ", "frame ", "of ", "and ",
                                  "polygon ", "vertex ", "0.5 ", "north ", "wall ", "stone ", "light "};
    while (bytes < TOTAL_BYTES) {
      // Lengths run from 4096 to 262143 bytes. The last entry is cut to what is left, so bytes
      // ends exactly on TOTAL_BYTES and that entry may be shorter than 4096.
      const std::size_t n = std::min<std::uint64_t>(4096 + rng() % (252 * 1024), TOTAL_BYTES - bytes);
      Bytes b;
      b.reserve(n);
      // Even positions get text and odd ones random bytes. The position later serves as the id, so
      // the text lands in eor/cell and the random bytes in eor/portal.
      if (entries.size() % 2 == 0) {
        while (b.size() < n) {
          const char* w = words[rng() % std::size(words)];
          b.insert(b.end(), w, w + std::strlen(w));
          if (rng() % 4 == 0) {
            const std::uint64_t v = rng();
            auto* p = reinterpret_cast<const std::uint8_t*>(&v);
            b.insert(b.end(), p, p + 2);
          }
        }
        b.resize(n);
      } else {
        b.resize(n);
        // Only whole groups of eight are filled. With n = 4099 the loop writes 4096 bytes and the
        // last three stay as resize left them.
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
          const std::uint64_t v = rng();
          std::memcpy(b.data() + i, &v, 8);
        }
      }
      bytes += b.size();
      entries.push_back(std::move(b));
    }
  }
};

const Mix& mix() {
  static const Mix m;
  return m;
}

// The process id keeps two runs at the same time apart. The writer and the command benchmarks both
// write this path, one after the other.
const fs::path kOut = fs::temp_directory_path() / fmt::format("kestrine-bench-pack-{}.ksa", ::getpid());
const fs::path kSource = fs::temp_directory_path() / fmt::format("kestrine-bench-pack-{}-source.ksa", ::getpid());

// The mix stored as is, as the command's source.
void write_source() {
  // Compression is off so that the command has to do all of it itself, as the other two benchmarks
  // do.
  auto w = KsaStreamWriter::create(kSource, KsaWriterOptions{.compress = false, .warning_sink = {}});
  std::uint32_t id = 0;
  for (const auto& e : mix().entries) {
    if (!w || !w->write_entry(id % 2 ? "eor/portal" : "eor/cell", id, 0, e)) std::exit(1);
    ++id;
  }
  if (!w->finish()) std::exit(1);
}

void BM_Zstd3InProcess(benchmark::State& state) {
  const auto& m = mix();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // One output buffer, sized once for the largest entry: nothing is allocated or cleared per entry.
  std::size_t largest = 0;
  for (const auto& e : m.entries) largest = std::max(largest, e.size());
  // The bound covers the worst case, so random entries that grow a little still fit.
  Bytes out(ZSTD_compressBound(largest));
  std::uint64_t stored = 0;
  for (auto _ : state) {
    // Restarted on each pass so that the ratio describes one pass, not the sum.
    stored = 0;
    for (const auto& e : m.entries) {
      const std::size_t n = ZSTD_compressCCtx(cctx, out.data(), out.size(), e.data(), e.size(), 3);
      stored += n;
      benchmark::DoNotOptimize(out.data());
    }
  }
  ZSTD_freeCCtx(cctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(m.bytes * state.iterations()));
  state.counters["ratio"] = static_cast<double>(stored) / static_cast<double>(m.bytes);
}

void BM_KsaStreamWriterPack(benchmark::State& state) {
  const auto& m = mix();
  for (auto _ : state) {
    // Creating and finishing the archive count as packing time, so both stay inside the loop.
    auto w = KsaStreamWriter::create(kOut);
    if (!w) {
      state.SkipWithError(w.error().to_string().c_str());
      return;
    }
    std::uint32_t id = 0;
    for (const auto& e : m.entries) {
      if (!w->write_entry(id % 2 ? "eor/portal" : "eor/cell", id, 0, e)) {
        state.SkipWithError("write_entry failed");
        return;
      }
      ++id;
    }
    if (!w->finish()) {
      state.SkipWithError("finish failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(m.bytes * state.iterations()));
  std::error_code ec;
  state.counters["ratio"] = static_cast<double>(fs::file_size(kOut, ec)) / static_cast<double>(m.bytes);
  fs::remove(kOut, ec);
}

void BM_PackCommand(benchmark::State& state) {
  const auto cmd = fmt::format("'{}' pack '{}' -o '{}' --jobs {} 2>/dev/null", KESTRINE_CLI, kSource.string(),
                               kOut.string(), state.range(0));
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("kestrine pack failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(mix().bytes * state.iterations()));
  std::error_code ec;
  state.counters["ratio"] = static_cast<double>(fs::file_size(kOut, ec)) / static_cast<double>(mix().bytes);
  fs::remove(kOut, ec);
}

BENCHMARK(BM_Zstd3InProcess)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KsaStreamWriterPack)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall time is what counts here, as the work is done in a child process whose CPU time is not the
// benchmark thread's own.
BENCHMARK(BM_PackCommand)->ArgName("jobs")->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  (void)mix();
  write_source();
  auto rep = kestrine_bench::run_all(argc, argv);
  const double mb = static_cast<double>(mix().bytes) / (1 << 20);
  const double zstd = rep.find("BM_Zstd3InProcess");
  const double pack = rep.find("BM_KsaStreamWriterPack");
  const double one = rep.find("BM_PackCommand/jobs:1");
  const double two = rep.find("BM_PackCommand/jobs:2");
  fmt::print("\npacking {:.0f} MB ({} entries, half compressible):\n", mb, mix().entries.size());
  // find returns 0 for a benchmark that was filtered out or failed, and the guards then drop its
  // lines.
  if (zstd > 0) fmt::print("  zstd level 3 in process        {:>8.1f} MB/s\n", mb / zstd);
  if (pack > 0) fmt::print("  KsaStreamWriter to disk        {:>8.1f} MB/s\n", mb / pack);
  if (one > 0) fmt::print("  kestrine pack --jobs 1         {:>8.1f} MB/s\n", mb / one);
  if (two > 0) fmt::print("  kestrine pack --jobs 2         {:>8.1f} MB/s\n", mb / two);
  // The baseline's time goes on top to give a throughput ratio: 1.9 s for zstd and 2.0 s for the
  // writer give 0.95.
  if (zstd > 0 && pack > 0) fmt::print("  writer / zstd        = {:.2f} (goal >= 0.95)\n", zstd / pack);
  if (zstd > 0 && one > 0) fmt::print("  pack --jobs 1 / zstd = {:.2f} (goal >= 0.95)\n", zstd / one);
  if (one > 0 && two > 0) fmt::print("  --jobs 2 / --jobs 1  = {:.2f}x (goal >= 1.7x)\n", one / two);
  if (zstd > 0 && one > 0) {
    kestrine_bench::figure(fmt::format("pack --jobs 1 / zstd level 3 ({:.0f} MB)", mb), zstd / one, "", ">= 0.95");
  }
  if (zstd > 0 && two > 0) {
    kestrine_bench::figure(fmt::format("pack --jobs 2 / zstd level 3 ({:.0f} MB)", mb), zstd / two, "",
                           ">= 1.7 x the one-job figure");
  }
  std::error_code ec;
  // A benchmark that stops early leaves kOut behind. The error_code form does not throw if the
  // file is already gone.
  fs::remove(kOut, ec);
  fs::remove(kSource, ec);
  return 0;
}
