// Terrain and normal-map speed, one core (CPU time): subdivide_landblock at factors 4 and 8 in
// landblocks per second (fresh meshes, and one mesh whose buffers are reused), with its output
// bytes per second against a memcpy of the same number of bytes into fresh buffers; normal_from_luminance on a 1024 x 1024 image in megapixels per second,
// against a memcpy of its output.
#include <cmath>
#include <cstring>
#include <random>

#include "bench_support.hpp"
#include "kestrine_dat/normal_gen.hpp"
#include "kestrine_dat/terrain_subdiv.hpp"

namespace {

using namespace kestrine_dat;

// One vertex grid of 9 x 9 = 81 points, held flat, with the neighbours' edges beside it. Both
// subdivision benchmarks pass these members straight to the library, so the array sizes have to
// stay what its functions take.
struct Landblock {
  std::array<float, 81> heights{};
  std::array<std::uint8_t, 81> terrain{};
  std::array<std::uint8_t, 81> road{};
  AdjacentLandblockEdges edges;
};

// The generator starts from a fixed seed, so each call returns the same landblock and runs can be
// compared. Three numbers are drawn per point, in the order height, terrain, road; adding or
// reordering a draw changes the values after it and with them the measured input.
Landblock landblock() {
  std::mt19937 rng(1);
  Landblock lb;
  for (std::size_t k = 0; k < 81; ++k) {
    // k / 9 is an integer division, so the sine steps once per nine points, from 0 to 0.3 * 8 =
    // 2.4. With the noise of 0 to 7 the heights run from 80 to just under 127.
    lb.heights[k] = static_cast<float>(80 + 40 * std::sin(0.3 * static_cast<double>(k / 9)) + rng() % 8);
    lb.terrain[k] = static_cast<std::uint8_t>(rng() % 32);
    lb.road[k] = static_cast<std::uint8_t>(rng() % 4);
  }
  AdjacentLandblockEdges::Columns cols;
  // The neighbours' edges are flat, at 90 and 70, while the landblock's own heights vary, so the
  // two sides do not simply agree along the border.
  for (auto& row : cols) row.fill(90);
  AdjacentLandblockEdges::Rows rows;
  for (auto& row : rows) row.fill(70);
  lb.edges = {cols, cols, rows, rows};
  return lb;
}

// Size of one mesh: n x n vertices of 26 bytes (two triples of 4-byte values and two single bytes)
// and six 4-byte indices for each of the (n - 1) x (n - 1) squares. For f = 4, n = 33: 1089 * 26 +
// 1024 * 24 = 28314 + 24576 = 52890 bytes. For f = 8, n = 65 and the sum is 208154. It has to
// follow the mesh's layout, or the reported bytes per second are wrong.
std::size_t output_bytes(std::uint32_t f) {
  const std::size_t n = 8 * std::size_t{f} + 1;
  return n * n * (3 * 4 + 3 * 4 + 1 + 1) + 6 * (n - 1) * (n - 1) * 4;
}

void BM_Subdivide(benchmark::State& state) {
  const auto f = static_cast<std::uint32_t>(state.range(0));
  // Built before the loop, so making the input is not timed.
  const Landblock lb = landblock();
  std::uint64_t seed = 0;
  for (auto _ : state) {
    // The seed grows with each iteration, so no two calls of a run get the same arguments. The
    // mesh belongs to the loop body: allocating and freeing its buffers is part of the time,
    // unlike in BM_SubdivideInto.
    auto m = subdivide_landblock(lb.heights, lb.edges, f, lb.terrain, lb.road, 0xA9B40000, ++seed);
    benchmark::DoNotOptimize(m->positions.data());
  }
  // kIsRate divides the count by the elapsed time when the run ends. main looks this counter up by
  // its exact name.
  state.counters["landblocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes(f)));
}
// Each argument becomes part of the benchmark's name, as in BM_Subdivide/4, and main builds the
// same names to find the results. A factor added here is not printed until main's loop has it too.
BENCHMARK(BM_Subdivide)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The same into one mesh whose buffers are reused, as a viewer streaming landblocks would.
void BM_SubdivideInto(benchmark::State& state) {
  const auto f = static_cast<std::uint32_t>(state.range(0));
  const Landblock lb = landblock();
  // Declared outside the loop so that its buffers outlive an iteration; moving it inside would
  // measure fresh meshes again.
  SubdividedLandblock mesh;
  std::uint64_t seed = 0;
  for (auto _ : state) {
    auto r = subdivide_landblock_into(mesh, lb.heights, lb.edges, f, lb.terrain, lb.road, 0xA9B40000, ++seed);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(mesh.positions.data());
  }
  state.counters["landblocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes(f)));
}
BENCHMARK(BM_SubdivideInto)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Baseline: the same number of bytes copied into five freshly allocated vectors, as the mesh's.
void BM_MemcpyMesh(benchmark::State& state) {
  const auto f = static_cast<std::uint32_t>(state.range(0));
  const std::size_t n = 8 * std::size_t{f} + 1;
  // One size per buffer of the mesh. Their sum has to equal output_bytes(f), which is what the
  // rate is computed from: for f = 4, 13068 + 13068 + 1089 + 1089 + 24576 = 52890.
  const std::size_t sizes[] = {n * n * 12, n * n * 12, n * n, n * n, 6 * (n - 1) * (n - 1) * 4};
  std::vector<std::uint8_t> src(sizes[0], 0x5A);
  for (auto _ : state) {
    for (std::size_t s : sizes) {
      // The vector zero-fills its bytes before the copy and is freed after it, so the baseline's
      // time holds allocation, fill and copy.
      std::vector<std::uint8_t> out(s);
      std::memcpy(out.data(), src.data(), s);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes(f)));
}
BENCHMARK(BM_MemcpyMesh)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kSide = 1024;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

// An RGBA image with smooth waves and a little noise, the same on each call because of the fixed
// seed. Both luminance benchmarks use it, so their figures belong to the same input.
std::vector<std::uint8_t> texture_image() {
  std::mt19937 rng(2);
  std::vector<std::uint8_t> rgba(kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    // Pixels are stored row by row: i = 1025 is x = 1, y = 1.
    const auto x = i % kSide, y = i / kSide;
    // The wave gives 128 - 60 to 128 + 60 and the noise adds 0 to 15, so the value stays within 68
    // to 203 and the cast to a byte cannot wrap. A larger amplitude has to keep that range below
    // 256.
    const auto v = static_cast<std::uint8_t>(128 + 60 * std::sin(0.05 * static_cast<double>(x)) *
                                                       std::cos(0.03 * static_cast<double>(y)) +
                                             rng() % 16);
    // The first three channels differ from each other, so the luminance depends on how they are
    // weighted and is not just a copy of one of them.
    rgba[4 * i] = v;
    rgba[4 * i + 1] = static_cast<std::uint8_t>(v / 2);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(255 - v);
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

// The image benchmarks and their baseline share this call after their loops, so their rates count
// the same number of pixels and can be divided by each other in main.
void pixels_processed(benchmark::State& state) {
  kestrine_bench::count_megapixels(state, kPixels);
}

void BM_NormalFromLuminance(benchmark::State& state) {
  const auto rgba = texture_image();
  for (auto _ : state) {
    auto out = normal_from_luminance(rgba, kSide, kSide, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  pixels_processed(state);
}
BENCHMARK(BM_NormalFromLuminance)->Unit(benchmark::kMillisecond);

// Measured without a baseline of its own; main prints its rate alone.
void BM_HeightFromLuminance(benchmark::State& state) {
  const auto rgba = texture_image();
  for (auto _ : state) {
    auto out = height_from_luminance(rgba, kSide, kSide, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  pixels_processed(state);
}
BENCHMARK(BM_HeightFromLuminance)->Unit(benchmark::kMillisecond);

// Baseline: a memcpy of the normal map's 3 bytes per pixel into a new buffer.
void BM_MemcpyNormalMap(benchmark::State& state) {
  kestrine_bench::copy_into_new_buffer(state, std::vector<std::uint8_t>(kPixels * 3, 0x80));
  pixels_processed(state);
}
BENCHMARK(BM_MemcpyNormalMap)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks run first, and the summary is then put together from their counters by name.
// Renaming a benchmark or a counter means changing the strings here as well.
int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  fmt::print("\nTerrain subdivision, one core:\n");
  for (int f : {4, 8}) {
    const double lbs = rep.counter(fmt::format("BM_Subdivide/{}", f), "landblocks/s");
    const double bytes = rep.counter(fmt::format("BM_Subdivide/{}", f), "bytes_per_second");
    const double copy = rep.counter(fmt::format("BM_MemcpyMesh/{}", f), "bytes_per_second");
    // MB are 10^6 bytes. At factor 4 the goal of 20000 landblocks per second means 20000 * 52890
    // bytes, about 1058 MB/s of output. When the baseline has no rate the ratio prints as 0
    // instead of dividing by zero.
    fmt::print("  factor {}: {:.0f} landblocks/s{}, output {:.0f} MB/s = {:.3f} of a memcpy of the same bytes\n", f,
               lbs, f == 4 ? " (goal: 20000)" : "", bytes / 1e6, copy > 0 ? bytes / copy : 0.0);
    const double into = rep.counter(fmt::format("BM_SubdivideInto/{}", f), "landblocks/s");
    const double into_bytes = rep.counter(fmt::format("BM_SubdivideInto/{}", f), "bytes_per_second");
    fmt::print("    into reused buffers: {:.0f} landblocks/s, {:.3f} of the memcpy\n", into,
               copy > 0 ? into_bytes / copy : 0.0);
  }
  const double normal = rep.counter("BM_NormalFromLuminance", "MPix/s");
  const double height = rep.counter("BM_HeightFromLuminance", "MPix/s");
  const double copy = rep.counter("BM_MemcpyNormalMap", "MPix/s");
  fmt::print("Normal and height maps, 1024 x 1024, one core:\n");
  // Both rates count pixels of the same image size, so their quotient is also the ratio of the
  // times per image.
  fmt::print("  normal_from_luminance: {:.0f} MPix/s (goal: 100), {:.3f} of a memcpy of its output\n", normal,
             copy > 0 ? normal / copy : 0.0);
  fmt::print("  height_from_luminance: {:.0f} MPix/s\n", height);
}
