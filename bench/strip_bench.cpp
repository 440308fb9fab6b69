// Stripping a large database with `kestrine pack --manifest logic-only --with-deps --prune`,
// against packing it whole, both through the command.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_support.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_sample/sample_world.hpp"

using namespace kestrine_dat;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::temp_directory_path() / "kestrine-bench-strip";

// About 300 MB of content made from the sample world's records under fresh ids: graphics
// objects, setup models, surfaces, textures, interior cells, landblocks and tables.
fs::path generated() {
  static fs::path big = [] {
    fs::create_directories(kDir);
    auto path = kDir / "big.dat";
    // A database left by an earlier run is reused unchanged, so edits to the generation below take
    // effect only once big.dat is deleted.
    if (fs::exists(path)) return path;
    auto portal = DatDatabase::from_bytes(std::move(kestrine_sample::sample_world_files().value().front().second)).value();
    DatWriter w(DatWriterOptions{.block_size = 1024, .scatter_seed = 5});
    std::uint64_t total = 0;
    for (std::uint32_t copy = 0; total < (300ull << 20); ++copy) {
      for (const auto& [id, e] : portal.files) {
        auto bytes = portal.get_file(id).value();
        // Copy 0 keeps the sample's ids. Later copies keep the top byte and move the low 24 bits
        // up by 0x1000 each, so 0x06000010 becomes 0x06002010 in copy 2.
        const std::uint32_t new_id = copy == 0 ? id : (id & 0xFF000000u) | ((id + copy * 0x1000u) & 0x00FFFFFFu);
        // The last argument is true for ids with top byte 0x06 in every fourth copy, starting with
        // copy 0, so the database holds a mix of both settings.
        if (w.add_file(new_id, bytes, (id >> 24) == 0x06 && copy % 4 == 0)) total += bytes.size();
      }
    }
    (void)w.write(path);
    return path;
  }();
  return big;
}

double time_command(const std::string& cmd) {
  // Wall time, because the work happens in a child process whose CPU time is not charged to this
  // one. Starting the shell is included.
  auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(benchmark::State& state, const std::string& extra) {
  // Called before the loop, so generating the database on first use is not timed.
  const auto db = generated();
  const auto out = kDir / "out.ksa";
  // The quotes keep a path with spaces as one argument.
  const std::string cmd = std::string("'") + KESTRINE_CLI + "' pack -o '" + out.string() + "' '" + db.string() + "' " +
                          extra + " 2>/dev/null";
  double seconds = 0;
  for (auto _ : state) seconds += time_command(cmd);
  const double mb = static_cast<double>(fs::file_size(db)) / 1e6;
  state.counters["input_MB_per_s"] = mb * static_cast<double>(state.iterations()) / seconds;
  // Both benchmarks write the same output file, so its size has to be read here, before the other
  // one replaces it.
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

void BM_PackWhole(benchmark::State& state) { run(state, ""); }
void BM_StripLogicOnlyWithDepsPruned(benchmark::State& state) {
  run(state, "--manifest logic-only --with-deps --prune");
}

}  // namespace

// The count is fixed because the library otherwise picks it from this process's CPU time, which
// stays small while the child does the work, and would run the slow command many times.
BENCHMARK(BM_PackWhole)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StripLogicOnlyWithDepsPruned)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  const double whole = rep.counter("BM_PackWhole", "input_MB_per_s");
  const double strip = rep.counter("BM_Strip", "input_MB_per_s");
  // Both rates refer to the same input, so a quotient of 2 means stripping takes half the time of
  // packing whole.
  fmt::print("\nsummary\n  database {:.0f} MB; pack whole {:.0f} MB/s of input, strip (logic-only, deps, prune) {:.0f} MB/s;"
             " strip / pack = {:.2f}\n",
             static_cast<double>(fs::file_size(generated())) / 1e6, whole, strip, strip / whole);
  return 0;
}
