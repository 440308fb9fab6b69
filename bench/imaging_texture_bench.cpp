// Texture decoding speed on a 2048 x 2048 image: the DXT block decoders in megapixels per
// second (and against the portable texel-at-a-time decoders), and the P8 and A8R8G8B8
// conversions against a memcpy of the same output size.
#include <random>

#include "bench_support.hpp"
#include "file_type/dxt_paths.hpp"
#include "kestrine_dat/file_type/dxt.hpp"
#include "kestrine_dat/file_type/texture.hpp"

namespace {

using namespace kestrine_dat;

constexpr std::uint32_t kSide = 2048;
// 4,194,304 pixels; both benchmark families size their input from this, so their megapixel rates
// can be compared directly.
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  // A fixed seed makes the input identical from run to run. The low byte of each 32-bit draw is
  // kept.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

void pixels_processed(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
  kestrine_bench::count_megapixels(state, kPixels);
}

template <class Decode>
void BM_Dxt(benchmark::State& state, Decode decode, std::size_t block_bytes) {
  // A DXT block covers 4 x 4 pixels, hence the division by 16: 262,144 blocks make 2 MiB of input
  // at 8 bytes each and 4 MiB at 16. Random endpoint values fall in either order, so the data
  // exercises both block modes of DXT1 and both alpha modes of DXT5.
  const auto data = random_bytes(kPixels / 16 * block_bytes, 1);
  for (auto _ : state) {
    // The decoder returns a new buffer each time, so its allocation is part of the timing. The
    // memcpy baseline likewise copies into a new buffer.
    auto out = decode(data, kSide, kSide);
    benchmark::DoNotOptimize(out.data());
  }
  pixels_processed(state);
}
// The second argument becomes part of the benchmark's name, here BM_Dxt/dxt1, and main looks the
// result up by that string. Renaming a capture means changing main as well.
BENCHMARK_CAPTURE(BM_Dxt, dxt1, decompress_dxt1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dxt, dxt3, decompress_dxt3, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dxt, dxt5, decompress_dxt5, 16)->Unit(benchmark::kMillisecond);

// The portable texel-at-a-time decoders that the vector ones replace where the target has them.
template <dxt_paths::Codec codec>
std::vector<std::uint8_t> portable(std::span<const std::uint8_t> data, std::uint32_t w, std::uint32_t h) {
  // Fixing the codec as a template argument leaves a function of data, width and height, the call
  // shape BM_Dxt expects from a decoder.
  return dxt_paths::portable(codec, data, w, h);
}
BENCHMARK_CAPTURE(BM_Dxt, portable_dxt1, portable<dxt_paths::Codec::Dxt1>, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dxt, portable_dxt3, portable<dxt_paths::Codec::Dxt3>, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dxt, portable_dxt5, portable<dxt_paths::Codec::Dxt5>, 16)->Unit(benchmark::kMillisecond);

// Baseline: copying the RGBA8 output's bytes into a new buffer.
void BM_MemcpyOutput(benchmark::State& state) {
  // Four output bytes per pixel, 16 MiB in all, counted in pixels so that it compares with the
  // conversions.
  kestrine_bench::copy_into_new_buffer(state, random_bytes(kPixels * 4, 2));
  pixels_processed(state);
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond);

Texture texture(SurfacePixelFormat format, std::size_t bytes_per_pixel) {
  Texture t;
  t.width = t.height = kSide;
  t.format_raw = static_cast<std::uint32_t>(format);
  t.source_data = random_bytes(kPixels * bytes_per_pixel, 3);
  // Taken from the data so that the two agree; the largest case, 16,777,216 bytes, fits the signed
  // 32-bit field.
  t.length = static_cast<std::int32_t>(t.source_data.size());
  t.default_palette_id = 0x04000001;
  return t;
}

void BM_Convert(benchmark::State& state, SurfacePixelFormat format, std::size_t bytes_per_pixel) {
  const Texture t = texture(format, bytes_per_pixel);
  Palette palette{0x04000001, std::vector<std::uint32_t>(256)};
  // An opaque grey ramp, so entry 0x80 is 0xFF808080. All 256 entries are needed because the
  // random P8 source can hold any byte value as an index.
  for (std::uint32_t i = 0; i < 256; ++i) palette.colors[i] = 0xFF000000u | i * 0x010101u;
  // Returns the same palette whatever id is asked for. It captures the palette by reference, so
  // the palette has to outlive the loop.
  const PaletteProvider provider = [&](std::uint32_t) -> Result<Palette> { return palette; };
  for (auto _ : state) {
    auto out = t.to_rgba8(provider);
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out->data());
  }
  pixels_processed(state);
}
BENCHMARK_CAPTURE(BM_Convert, p8, SurfacePixelFormat::P8, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, a8r8g8b8, SurfacePixelFormat::A8R8G8B8, 4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  // Rates on CPU time: the figures of one core, whatever else the machine is running.
  auto mpix = [&](const std::string& name) { return rep.counter(name, "MPix/s"); };
  const double copy = mpix("BM_MemcpyOutput");
  fmt::print("\nTexture decoding, 2048 x 2048, one core:\n");
  for (const char* name : {"dxt1", "dxt3", "dxt5"}) {
    const double rate = mpix(fmt::format("BM_Dxt/{}", name));
    const double portable = mpix(fmt::format("BM_Dxt/portable_{}", name));
    fmt::print("  {}: {:.0f} MPix/s, {:.2f}x the portable decoder's {:.0f} MPix/s\n", name, rate,
               portable > 0 ? rate / portable : 0.0, portable);
    // The comparison goes through string_view because name is a plain pointer, and comparing it
    // with a literal directly would compare addresses instead of text. DXT1 has a higher target
    // than the other two.
    kestrine_bench::figure(fmt::format("{} decode", name), rate, " MPix/s",
                           std::string_view(name) == "dxt1" ? ">= 1000 MPix/s" : ">= 700 MPix/s");
  }
  fmt::print("  memcpy of the 16 MiB output into a new buffer: {:.0f} MPix/s\n", copy);
  for (const char* name : {"p8", "a8r8g8b8"}) {
    const double rate = mpix(fmt::format("BM_Convert/{}", name));
    // Both rates count output pixels, so their quotient is the share of plain copying speed that
    // the conversion reaches.
    fmt::print("  {}: {:.0f} MPix/s, {:.2f} of the memcpy's rate\n", name, rate, copy > 0 ? rate / copy : 0.0);
    kestrine_bench::figure(fmt::format("{} conversion / memcpy", name), copy > 0 ? rate / copy : 0.0, "",
                           std::string_view(name) == "p8" ? ">= 0.8" : ">= 0.9");
  }
}
