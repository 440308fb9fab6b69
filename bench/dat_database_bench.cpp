// DAT databases: opening (directory walk), reading every file, LRS decompression, and
// `kestrine verify` against `cat` and `dd` of the same file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench_support.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"

using namespace kestrine_dat;
namespace fs = std::filesystem;

namespace {

// The databases stay here after the run and are reused by file name, so a change to the generators
// below takes effect once this directory has been removed.
const fs::path kDir = fs::temp_directory_path() / "kestrine-bench-dat";

// Text-like and structured content, as game files hold: words, and records of floats and ids.
Bytes realistic(std::mt19937_64& rng, std::size_t n) {
  // Draws whole pieces, a word or an 8-byte record, until n bytes are reached. All randomness
  // comes from the caller's generator, so the same seed and sizes give the same bytes.
  static const char* words[] = {"the ", "cell ", "portal ", "surface ", "texture ", "frame ", "of ", "and ",
                                "polygon ", "vertex ", "0.5 ", "north ", "wall ", "stone ", "light "};
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (rng() % 2) {
      const char* w = words[rng() % std::size(words)];
      out.insert(out.end(), w, w + std::strlen(w));
    } else {
      // There are just 64 possible floats (0 to 15.75 in steps of 0.25) and 16 possible ids, so
      // the records repeat often enough to compress.
      float f = static_cast<float>(rng() % 64) * 0.25f;
      std::uint32_t id = 0x08000000u | static_cast<std::uint32_t>(rng() % 16);
      auto* pf = reinterpret_cast<const std::uint8_t*>(&f);
      auto* pi = reinterpret_cast<const std::uint8_t*>(&id);
      out.insert(out.end(), pf, pf + 4);
      out.insert(out.end(), pi, pi + 4);
    }
  }
  // The last piece can run up to 7 bytes past n, so it is cut here. With n = 0 the loop never runs
  // and the result is empty.
  out.resize(n);
  return out;
}

struct Generated {
  fs::path small;    // 100,000 files
  fs::path large;    // about 300 MB, every chain's blocks scattered over the file
  fs::path ordered;  // the same files with each chain laid out in order, as written in one go
  // Size on disk of the scattered file, which main uses as the MB figure for both layouts.
  std::uint64_t large_bytes = 0;
};

// About `target` bytes of files 1 KiB to 200 KiB, a quarter of them LRS-compressed text, the
// rest random bytes stored as they are.
void write_large(const fs::path& path, std::uint64_t target, std::uint64_t scatter_seed) {
  if (fs::exists(path)) return;
  std::mt19937_64 rng(2);
  DatWriter w(DatWriterOptions{.block_size = 1024, .scatter_seed = scatter_seed});
  // Sums the sizes before compression, so the finished file's size is not exactly `target`.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; total < target; ++i) {
    const std::size_t size = 1024 + rng() % (200 << 10);
    // Files 0, 4, 8 and so on are compressed. The choice follows the index, so the mix is the same
    // at any scale.
    const bool compress = i % 4 == 0;
    Bytes data = compress ? realistic(rng, size) : Bytes(size);
    if (!compress) {
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    }
    (void)w.add_file(0x01000000u + i, data, compress);
    total += size;
  }
  (void)w.write(path);
}

// Creates whatever database is missing on the first call and returns the same object afterwards.
// Benchmarks call it before their timing loop, which keeps generation out of the measured time.
const Generated& generated() {
  static Generated g = [] {
    Generated out;
    fs::create_directories(kDir);
    std::mt19937_64 rng(1);
    out.small = kDir / "small.dat";
    if (!fs::exists(out.small)) {
      DatWriter w(DatWriterOptions{.block_size = 1024, .scatter_seed = 3});
      // Ids go up in steps of 3, which leaves gaps between them. Contents run from 0 to 599 bytes,
      // so empty files occur, and the directory rather than the data dominates this database.
      for (std::uint32_t i = 0; i < 100000; ++i) (void)w.add_file(0x06000000u + i * 3, realistic(rng, rng() % 600));
      (void)w.write(out.small);
    }
    // The size in MiB becomes part of the file names, so runs at different scales do not pick up
    // each other's databases: a scale of 0.5 gives 150 and large-150-scattered.dat.
    const std::uint64_t large_target = kestrine_bench::scaled(300ull << 20);
    out.large = kDir / fmt::format("large-{}-scattered.dat", large_target >> 20);
    out.ordered = kDir / fmt::format("large-{}-ordered.dat", large_target >> 20);
    write_large(out.large, large_target, 7);
    write_large(out.ordered, large_target, 0);
    out.large_bytes = fs::file_size(out.large);
    return out;
  }();
  return g;
}

// The large database of a benchmark's argument: 0 scattered, 1 in order.
const fs::path& large_db(const benchmark::State& state) {
  // Both paths live in the static object of generated(), so the returned reference stays valid
  // until the program ends.
  return state.range(0) != 0 ? generated().ordered : generated().large;
}

// The block chains of every directory node, collected once.
std::vector<std::vector<std::uint32_t>> node_chains(const fs::path& path) {
  auto db = DatDatabase::open(path).value();
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::uint32_t> todo{db.header().root_offset};
  while (!todo.empty()) {
    auto off = todo.back();
    todo.pop_back();
    auto raw = db.read_file_data(off, DatDirectoryNode::SIZE).value();
    auto node = kestrine_common::bin::unpack<DatDirectoryNode>(raw).value();
    std::vector<std::uint32_t> chain;
    // The first four bytes of a block hold the offset of the next one, and 0 ends the chain. At
    // most two blocks are noted per node, so a chain of one block gives one offset and a longer
    // one gives its first two.
    for (std::uint32_t b = off; b != 0 && chain.size() < 2;) {
      chain.push_back(b);
      // Starts at 0 so that a read which delivers nothing ends the chain.
      std::uint32_t next = 0;
      (void)::pread(fd, &next, 4, b);
      b = next;
    }
    chains.push_back(chain);
    if (!node.is_leaf()) {
      // A node with n entries has n + 1 branches, hence the <=: three entries mean branches 0 to
      // 3. The count is capped at 61, which makes 61 the highest index touched whatever the file
      // says.
      for (std::size_t i = 0; i <= std::min<std::size_t>(node.entry_count, 61); ++i) {
        if (node.branches[i]) todo.push_back(node.branches[i]);
      }
    }
  }
  ::close(fd);
  return chains;
}

void BM_Open100k(benchmark::State& state) {
  const auto& g = generated();
  for (auto _ : state) {
    // The database is a local of the loop body, so each iteration's time includes destroying it
    // and its file table as well as opening it.
    auto db = DatDatabase::open(g.small);
    // The count shows that the walk reached every file; a quick open that missed some would make
    // the comparison meaningless.
    if (!db || db->files.size() != 100000) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(db);
  }
}

// Performs the reads of the directory walk without parsing: one read per noted block, plus opening
// and closing the file. The offsets are collected before the loop, so finding them is not timed.
void BM_Open100k_BaselineNodeReads(benchmark::State& state) {
  const auto& g = generated();
  auto chains = node_chains(g.small);
  // Copies the number out, since the database opened here is a temporary that is gone after this
  // statement.
  const auto bs = DatDatabase::open(g.small)->header().block_size;
  std::vector<std::uint8_t> buf(bs);
  for (auto _ : state) {
    int fd = ::open(g.small.c_str(), O_RDONLY);
    for (const auto& c : chains) {
      for (auto b : c) benchmark::DoNotOptimize(::pread(fd, buf.data(), bs, b));
    }
    ::close(fd);
  }
  state.counters["nodes"] = static_cast<double>(chains.size());
}

// Every file with get_file.
void BM_ReadAll_GetFile(benchmark::State& state) {
  auto db = DatDatabase::open(large_db(state)).value();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& [id, e] : db.files) {
      auto data = db.get_file(id);
      // e.size is the stored size, the same measure that the stored-bytes and block-read
      // benchmarks add up, so the rates of the three share one base even where get_file
      // decompresses.
      bytes += e.size;
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Every file in one sequential pass, touching each file's bytes as `kestrine verify` does.
void BM_ReadAll_Bulk(benchmark::State& state) {
  const auto& g = generated();
  auto db = DatDatabase::open(large_db(state)).value();
  std::uint64_t bytes = 0;
  std::uint64_t read = 0;
  for (auto _ : state) {
    auto reader = db.read_all_files();
    for (const DatBulkFile& f : reader) {
      if (!f.data) state.SkipWithError("read failed");
      // Counts the bytes handed out by the reader, not the stored size as in the get_file
      // benchmark. The summary compares the two by time, which does not depend on this.
      bytes += f.data->size();
    }
    // Taken after the loop has used up the reader, when its statistics cover the whole pass.
    read += reader.stats().bytes_read;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Bytes read per pass over the file's size: 600 MB read in two passes over a 300 MB file gives
  // 1.0, and a higher value means that parts were read more than once.
  state.counters["read_over_file"] =
      static_cast<double>(read) / static_cast<double>(state.iterations()) / static_cast<double>(g.large_bytes);
}

// The floor of any whole-database read: the file read front to back in 128 KiB pieces into
// one buffer, as `cat` does.
void BM_ReadAll_BaselineSequential(benchmark::State& state) {
  const auto& g = generated();
  std::vector<std::uint8_t> buf(128 << 10);
  for (auto _ : state) {
    int fd = ::open(g.large.c_str(), O_RDONLY);
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      // Zero is the end of the file and a negative value an error. Both leave the loop, and the
      // comparison of the total with the file size below tells them apart.
      if (n <= 0) break;
      total += static_cast<std::uint64_t>(n);
      benchmark::DoNotOptimize(buf.data());
    }
    ::close(fd);
    if (total != g.large_bytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(g.large_bytes));
}

// Every file's stored bytes, without decompression.
void BM_ReadAll_Stored(benchmark::State& state) {
  auto db = DatDatabase::open(large_db(state)).value();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& [id, e] : db.files) {
      // Follows the same chains as get_file but leaves compressed data as it is, so main can take
      // the difference of the two times as the cost of decompression.
      auto data = db.read_file_data(e.offset, e.size);
      bytes += e.size;
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The limit of the format as stored: one positional read per block of the same chains,
// into one reused buffer, and nothing else.
void BM_ReadAll_BaselineBlockReads(benchmark::State& state) {
  auto db = DatDatabase::open(large_db(state)).value();
  const std::uint32_t bs = db.header().block_size;
  int fd = ::open(large_db(state).c_str(), O_RDONLY);
  std::vector<std::uint8_t> buf(bs);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& [id, e] : db.files) {
      std::uint32_t block = e.offset;
      // Signed, because the last block usually holds more room than is left and takes the value
      // below zero. With 1024-byte blocks a file of 2,500 bytes goes 2500, 1480, 460, -560: three
      // reads.
      std::int64_t left = e.size;
      while (left > 0 && block != 0) {
        (void)::pread(fd, buf.data(), bs, block);
        // The next offset is known only once the current block has arrived, so the reads of one
        // chain cannot be issued together. Of each block, the remaining bs - 4 bytes are file
        // data.
        std::memcpy(&block, buf.data(), 4);
        left -= bs - 4;
      }
      bytes += e.size;
    }
  }
  ::close(fd);
  // `bytes` has grown over all iterations already, so it is not multiplied by their number, unlike
  // in the sequential baseline.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_DecompressLrs(benchmark::State& state) {
  std::mt19937_64 rng(11);
  // Eight MiB of plain content, made and compressed once outside the loop. main's figure for
  // decompression repeats this size, so the two have to change together.
  auto plain = realistic(rng, 8 << 20);
  auto packed = compress_lrs(plain);
  for (auto _ : state) {
    auto out = decompress_lrs(packed);
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes that come out, not the packed bytes that go in.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plain.size()));
  state.counters["ratio_packed"] = static_cast<double>(packed.size()) / static_cast<double>(plain.size());
}

// Measures wall time through the shell, so starting the shell and the program is included. That
// share is about the same for each command compared here and matters less the larger the file is.
double time_command(const std::string& cmd) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole file read with one positional read into a buffer kept from one run to the next, as
// `dd bs=1M` reads it: the least any check that looks at every byte can cost.
double read_whole_file(const std::string& path, Bytes& buffer) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  // Inside the timed span: the first run pays for allocating and clearing the buffer, later ones
  // find it at the right size. The caller keeps the minimum, so that first cost drops out once a
  // later run is quicker.
  buffer.resize(size);
  std::size_t done = 0;
  // One pread may return fewer bytes than asked for, very large requests in particular, so the
  // loop continues from where the last one stopped.
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time that the library measures here covers all four commands together and says nothing about
// any one of them. The results are the counters, which main reads by name.
void BM_VerifyVsCat(benchmark::State& state) {
  const auto& g = generated();
  const std::string path = g.large.string();
  time_command("cat '" + path + "' > /dev/null");  // into the page cache
  // Alternated, and the quickest of each kept: a neighbour's burst then spoils one sample, not
  // the ratio.
  double verify = 1e9;
  double cat = 1e9;
  double dd = 1e9;
  double whole = 1e9;
  Bytes buffer;
  for (auto _ : state) {
    cat = std::min(cat, time_command("cat '" + path + "' > /dev/null"));
    dd = std::min(dd, time_command("dd if='" + path + "' of=/dev/null bs=1M status=none"));
    whole = std::min(whole, read_whole_file(path, buffer));
    verify = std::min(verify, time_command(std::string("'") + KESTRINE_CLI + "' verify '" + path + "' > /dev/null"));
  }
  state.counters["verify_s"] = verify;
  state.counters["cat_s"] = cat;
  state.counters["dd_s"] = dd;
  state.counters["whole_read_s"] = whole;
  // Each ratio divides two minima, which may come from different iterations: 0.12 s for verify and
  // 0.04 s for cat give 3.0.
  state.counters["verify_over_cat"] = verify / cat;
  state.counters["verify_over_dd"] = verify / dd;
  state.counters["verify_over_whole_read"] = verify / whole;
}

}  // namespace

// MinTime adds a "/min_time:" part to the reported name. That is why main can look for
// "BM_Open100k/" with the slash and not match the baseline, whose name continues with an
// underscore.
BENCHMARK(BM_Open100k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Open100k_BaselineNodeReads)->Unit(benchmark::kMillisecond)->MinTime(2);
// ArgName and Arg make the names end in "/in_order:0" and "/in_order:1" before the minimum time.
// main builds exactly these strings for its lookups, so renaming the argument would leave its
// figures without data.
BENCHMARK(BM_ReadAll_BaselineBlockReads)->ArgName("in_order")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ReadAll_Stored)->ArgName("in_order")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ReadAll_GetFile)->ArgName("in_order")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ReadAll_BaselineSequential)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ReadAll_Bulk)->ArgName("in_order")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_DecompressLrs)->Unit(benchmark::kMillisecond);
// The count is fixed because the minima need several samples and one iteration runs four commands
// over the whole file.
BENCHMARK(BM_VerifyVsCat)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  // Needed for the file size even when a filter ran none of the benchmarks that use the databases;
  // in that case they are generated here.
  const auto& g = generated();
  // A name that did not run is found as 0, and the ratio is then 0 instead of a division by zero.
  auto ratio = [&](const char* a, const char* b) { return rep.find(b) > 0 ? rep.find(a) / rep.find(b) : 0.0; };
  fmt::print("\nsummary\n");
  fmt::print("  open 100,000 files: {:.1f} ms; node reads alone {:.1f} ms; open / node reads = {:.2f}\n",
             rep.find("BM_Open100k/") * 1e3, rep.find("BM_Open100k_Baseline") * 1e3,
             ratio("BM_Open100k/", "BM_Open100k_Baseline"));
  const double mb = static_cast<double>(g.large_bytes) / 1e6;
  for (const char* layout : {"0", "1"}) {
    const std::string at = std::string("/in_order:") + layout;
    // Looks up by the start of the name, so the minimum time that follows the argument need not be
    // spelled out.
    auto t = [&](const char* name) { return rep.find(name + at); };
    auto r = [&](const char* a, const char* b) { return t(b) > 0 ? t(a) / t(b) : 0.0; };
    fmt::print("  {} ({:.0f} MB):\n", layout[0] == '1' ? "chains in order" : "chains scattered", mb);
    fmt::print("    read all: get_file {:.0f} MB/s, stored bytes {:.0f} MB/s, bare block loop {:.0f} MB/s, one pass {:.0f} MB/s\n",
               mb / t("BM_ReadAll_GetFile"), mb / t("BM_ReadAll_Stored"), mb / t("BM_ReadAll_BaselineBlockReads"),
               mb / t("BM_ReadAll_Bulk"));
    // Both sides read the same files, so the throughput ratio is the inverse of the time ratio:
    // 1.0 s for the bare loop and 1.25 s for get_file give 0.80.
    fmt::print("    throughput ratio to the bare loop: get_file {:.2f}, stored bytes {:.2f}, one pass {:.2f}\n",
               r("BM_ReadAll_BaselineBlockReads", "BM_ReadAll_GetFile"), r("BM_ReadAll_BaselineBlockReads", "BM_ReadAll_Stored"),
               r("BM_ReadAll_BaselineBlockReads", "BM_ReadAll_Bulk"));
    fmt::print("    decompression adds {:.0f} ms per pass ({:.0f}% of get_file's time)\n",
               (t("BM_ReadAll_GetFile") - t("BM_ReadAll_Stored")) * 1e3,
               100 * (t("BM_ReadAll_GetFile") - t("BM_ReadAll_Stored")) / t("BM_ReadAll_GetFile"));
  }
  fmt::print("  one pass, scattered: {:.0f} MB/s; file read front to back {:.0f} MB/s; bytes read / file size = {:.2f}; "
             "ratio {:.2f}\n",
             mb / rep.find("BM_ReadAll_Bulk/in_order:0"), mb / rep.find("BM_ReadAll_BaselineSequential"),
             rep.counter("BM_ReadAll_Bulk/in_order:0", "read_over_file"),
             ratio("BM_ReadAll_Bulk/in_order:0", "BM_ReadAll_BaselineSequential"));
  // 8 MiB are 8 * 1.048576 = 8.39 MB, so 0.04 s per iteration shows as about 210 MB/s.
  fmt::print("  decompress_lrs: {:.0f} MB/s of output\n", 8.0 * 1.048576 / rep.find("BM_DecompressLrs"));
  fmt::print("  kestrine verify (all cores) / cat from page cache = {:.2f}\n",
             rep.counter("BM_VerifyVsCat", "verify_over_cat"));
  fmt::print("  kestrine verify: {:.3f} s; dd bs=1M {:.3f} s; one read into a kept buffer {:.3f} s\n",
             rep.counter("BM_VerifyVsCat", "verify_s"), rep.counter("BM_VerifyVsCat", "dd_s"),
             rep.counter("BM_VerifyVsCat", "whole_read_s"));
  // The lines that the script collects are left out when the benchmark was filtered away, so that
  // no figure is recorded from missing counters.
  if (rep.find("BM_VerifyVsCat") > 0) {
    kestrine_bench::figure(fmt::format("kestrine verify / cat ({:.0f} MB DAT)", mb),
                           rep.counter("BM_VerifyVsCat", "verify_over_cat"), "x", "<= 3x");
    kestrine_bench::figure(fmt::format("kestrine verify / dd bs=1M ({:.0f} MB DAT)", mb),
                           rep.counter("BM_VerifyVsCat", "verify_over_dd"), "x", "<= 4x");
    kestrine_bench::figure(fmt::format("kestrine verify / one read of the file into a kept buffer ({:.0f} MB DAT)", mb),
                           rep.counter("BM_VerifyVsCat", "verify_over_whole_read"), "x", "");
  }
  for (const char* layout : {"0", "1"}) {
    const std::string at = std::string("/in_order:") + layout;
    const char* how = layout[0] == '1' ? "chains in order" : "scattered";
    const double bare = rep.find("BM_ReadAll_BaselineBlockReads" + at);
    // Printed when both the subject and the bare loop have a time. The value is bare time over
    // subject time, so 1 means equal speed and larger is better, the opposite sense of the verify
    // figures above.
    if (const double get = rep.find("BM_ReadAll_GetFile" + at); get > 0 && bare > 0) {
      kestrine_bench::figure(fmt::format("get_file of every entry / bare positional-read loop ({:.0f} MB, {})", mb, how),
                             bare / get, "", ">= 0.95");
    }
    if (const double bulk = rep.find("BM_ReadAll_Bulk" + at); bulk > 0 && bare > 0) {
      kestrine_bench::figure(
          fmt::format("read_all_files of every entry / bare positional-read loop ({:.0f} MB, {})", mb, how), bare / bulk,
          "", "> 1");
    }
  }
  return 0;
}
