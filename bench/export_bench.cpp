// Exporting textures: `kestrine export DB --type Texture -o DIR --jobs 2` of 30,000 generated
// textures of typical sizes and formats, in textures per second and as a fraction of decoding
// the same textures alone on two threads in the same process; and, on every tenth texture, the
// time and size of the command's PNG settings against libpng's defaults.
//
//   export_bench [DIR]   (DIR keeps the generated database between runs; default: a temporary one)
//
// KESTRINE_BENCH_SCALE scales the number of textures.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_support.hpp"
#include "image_out.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/containers/source_open.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"
#include "kestrine_dat/derived/texture_encode.hpp"

using namespace kestrine_dat;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kFirstTexture = 0x06000000;
constexpr std::uint32_t kFirstPalette = 0x04000000;
// Texture i names palette i % 64, and write_database stores all 64, so every palettised texture
// finds its palette.
constexpr std::uint32_t kPalettes = 64;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Smooth value noise in [0, 1) with a few octaves: surfaces such as stone, wood or grass.
struct Noise {
  // Mixed into every lattice value, so each texture gets its own pattern and the same seed gives
  // the same one again.
  std::uint64_t seed;
  [[nodiscard]] double lattice(int x, int y) const {
    // Going through uint32 first keeps a negative coordinate from spreading its sign over the
    // upper half of the hash.
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // Keeps 24 bits and divides by 2^24, so the result can reach 0 but not 1: 0x800000 becomes
    // 0.5.
    return static_cast<double>(h & 0xFFFFFF) / 16777216.0;
  }
  [[nodiscard]] double smooth(double x, double y) const {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    // Eases the fraction so that the slope is zero at the lattice points and cell borders do not
    // show as creases: 0.25 becomes 0.0625 * 2.5 = 0.156.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(x0, y0), b = lattice(x0 + 1, y0), c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
  }
  [[nodiscard]] double at(double x, double y) const {
    // The weights add up to 1, which keeps the sum in the range of a single octave. The widest
    // cells, 16 pixels, carry the most weight.
    return 0.55 * smooth(x / 16, y / 16) + 0.3 * smooth(x / 6, y / 6) + 0.15 * smooth(x / 2, y / 2);
  }
};

// The i-th texture's size and format: mostly 64 to 256 pixels square, mostly DXT.
struct Shape {
  std::uint32_t side;
  SurfacePixelFormat format;
};
// Seeds its own generator from i, so a texture's shape does not depend on which thread makes it or
// on how many textures there are.
Shape shape_of(std::uint32_t i) {
  std::mt19937_64 rng(i * 7919ull + 1);
  const unsigned s = rng() % 100, f = rng() % 100;
  // The limits are cumulative: 10% are 32 pixels, 35% are 64, 30% are 128, 22% are 256 and 3% are
  // 512. A draw of 80 gives 256.
  const std::uint32_t side = s < 10 ? 32 : s < 45 ? 64 : s < 75 ? 128 : s < 97 ? 256 : 512;
  // Cumulative again: 40% Dxt1, 20% Dxt5, 15% P8, 10% R8G8B8 and 15% A8R8G8B8.
  const auto format = f < 40   ? SurfacePixelFormat::Dxt1
                      : f < 60 ? SurfacePixelFormat::Dxt5
                      : f < 75 ? SurfacePixelFormat::P8
                      : f < 85 ? SurfacePixelFormat::R8G8B8
                               : SurfacePixelFormat::A8R8G8B8;
  return {side, format};
}

// A ramp from black to a tint that varies with k, so neighbouring indices have similar colours and
// the noise stays smooth once it is looked up.
Palette palette_of(std::uint32_t k) {
  Palette p{kFirstPalette + k, {}};
  const double hue = k * 0.37;
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    // The sine scales a channel by 0.2 to 1.0, and the three phases below separate the channels.
    // For k = 0 and index 255, c(0) is 255 * 0.6 = 153.
    const auto c = [&](double phase) {
      return static_cast<std::uint32_t>(std::clamp(255.0 * v * (0.6 + 0.4 * std::sin(hue + phase)), 0.0, 255.0));
    };
    p.colors.push_back(0xFF000000u | c(0) << 16 | c(2.1) << 8 | c(4.2));
  }
  return p;
}

// The record of texture i.
Bytes make_texture(std::uint32_t i) {
  const auto [side, format] = shape_of(i);
  const Noise noise{i * 0x2545F4914F6CDD1Dull + 3};
  // Seeded per texture like the noise and the shape, so make_texture shares no state and can run
  // on several threads at once.
  std::mt19937 grain(i);
  Texture like;
  like.id = kFirstTexture + i;
  if (format == SurfacePixelFormat::P8) {
    // Indices into the palette straight from the noise: a shade ramp, as palettised art is.
    Texture t = like;
    t.width = t.height = static_cast<std::int32_t>(side);
    t.format_raw = static_cast<std::uint32_t>(format);
    t.source_data.resize(std::size_t{side} * side);
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        // Noise below 1 maps to 0 to 255, with 0.5 giving 128; the minimum keeps the conversion to
        // a byte in range.
        t.source_data[y * side + x] = static_cast<std::uint8_t>(std::min(255.0, 256 * noise.at(x, y)));
      }
    }
    t.length = static_cast<std::int32_t>(t.source_data.size());
    t.default_palette_id = kFirstPalette + i % kPalettes;
    auto bytes = kestrine_common::bin::pack(t);
    if (!bytes) std::exit(1);
    return std::move(*bytes);
  }
  // The three periods 5, 7 and 3 share no factor, so a base colour returns after 105 textures.
  // Texture 8 gets 60 + 3 * 35 = 165, 50 + 25 = 75 and 40 + 2 * 50 = 140.
  const double r0 = 60 + i % 5 * 35, g0 = 50 + i % 7 * 25, b0 = 40 + i % 3 * 50;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double v = 0.5 + noise.at(x, y);
      // Fine grain on two thirds of them, up to two steps either way.
      const int amplitude = static_cast<int>(i % 3);
      // With amplitude 2 the remainder is 0 to 4 and the result -2 to 2. The same g is added to
      // all three channels, so the grain changes brightness and hardly the hue.
      const int g = amplitude == 0 ? 0 : static_cast<int>(grain() % (2 * amplitude + 1)) - amplitude;
      auto* p = &rgba[(std::size_t{y} * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::clamp(r0 * v + g, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g0 * v + g, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b0 * v + g, 0.0, 255.0));
      // Alpha varies for the two formats tested here and is opaque for the others. The shift by
      // 500 takes it from another part of the noise, so it does not follow the colour, and the
      // factor 300 makes everything from 0.85 up fully opaque.
      p[3] = format == SurfacePixelFormat::Dxt5 || format == SurfacePixelFormat::A8R8G8B8
                 ? static_cast<std::uint8_t>(std::clamp(300 * noise.at(x + 500, y), 0.0, 255.0))
                 : 255;
    }
  }
  auto t = build_texture(side, side, rgba, format, like);
  if (!t) std::exit(1);
  auto bytes = kestrine_common::bin::pack(*t);
  if (!bytes) std::exit(1);
  return std::move(*bytes);
}

// Runs fn(i) for i in [0, n) on `threads` threads.
template <class Fn>
void in_parallel(std::uint32_t n, unsigned threads, Fn fn) {
  // Declared before the pool, so it is destroyed after it. The pool's destructor joins the
  // threads, which means that all calls have ended when in_parallel returns.
  std::atomic<std::uint32_t> next{0};
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Each index is handed out once, to whichever thread is free, so large textures do not hold
      // up a fixed share of the work. The threads share one fn, which therefore has to bear
      // concurrent calls.
      for (std::uint32_t i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
}

void write_database(const fs::path& path, std::uint32_t n) {
  // Sized in advance so that each thread fills its own element without a lock. The writer is then
  // fed by one thread in id order, so the database does not depend on how the threads were
  // scheduled.
  std::vector<Bytes> records(n);
  // hardware_concurrency may return 0 when the number is unknown; the maximum still gives two
  // threads.
  in_parallel(n, std::max(2u, std::thread::hardware_concurrency() / 2), [&](std::uint32_t i) { records[i] = make_texture(i); });
  DatWriter w(DatWriterOptions{.block_size = 1024, .dataset = DatHeader::DATASET_PORTAL});
  for (std::uint32_t k = 0; k < kPalettes; ++k) {
    auto p = kestrine_common::bin::pack(palette_of(k));
    if (!p || !w.add_file(kFirstPalette + k, *p)) std::exit(1);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!w.add_file(kFirstTexture + i, records[i])) std::exit(1);
  }
  if (!w.write(path)) std::exit(1);
}

std::uint64_t bytes_under(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) total += e.is_regular_file() ? e.file_size() : 0;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const auto n = static_cast<std::uint32_t>(kestrine_bench::scaled(30000));
  const bool keep = argc > 1;
  // The process id separates the temporary directories of runs at the same time. This directory is
  // removed at the end, one given by the user is not.
  const fs::path dir = keep ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("kestrine-export-bench-{}", ::getpid());
  fs::create_directories(dir);
  // The count is part of the name, so a kept directory can hold databases of several scales.
  const auto db = dir / fmt::format("textures-{}.dat", n);
  if (!fs::exists(db)) {
    const auto t = Clock::now();
    write_database(db, n);
    fmt::print("generated {} textures into {} ({:.0f} MB) in {:.1f} s\n", n, db.string(),
               static_cast<double>(fs::file_size(db)) / 1e6, seconds_since(t));
  }
  auto opened = open_source_path(db.string());
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().to_string());
    return 1;
  }
  // Refers into `opened`, which has to stay alive for as long as textures are fetched.
  const ResourceSource& sources = *opened->source;
  const std::string ns = "eor/portal";
  constexpr unsigned kJobs = 2;

  // Decoding alone, as export does it (fetch, decode, palette through the sources), two threads.
  double decode_s = 1e9;
  std::atomic<std::uint64_t> pixels{0};
  for (int rep = 0; rep < 3; ++rep) {
    // Reset for each repetition, so the total printed at the end covers one pass and not three.
    pixels = 0;
    const auto t = Clock::now();
    in_parallel(n, kJobs, [&](std::uint32_t i) {
      auto image = fetch_texture(sources, ns, kFirstTexture + i);
      if (!image) std::exit(1);
      pixels += std::uint64_t{image->width} * image->height;
    });
    decode_s = std::min(decode_s, seconds_since(t));
  }

  // The command, two jobs, into a fresh directory each time.
  const auto out = dir / "png";
  double export_s = 1e9;
  std::uint64_t png_bytes = 0;
  for (int rep = 0; rep < 2; ++rep) {
    // Removed before the clock starts, so every run writes all its files anew and the deletion is
    // not counted.
    fs::remove_all(out);
    const auto cmd = fmt::format("'{}' export '{}' --type Texture -o '{}' --jobs {} -q", KESTRINE_CLI, db.string(),
                                 out.string(), kJobs);
    const auto t = Clock::now();
    // The time includes starting the program and opening the database, which the decoding loop
    // above has already behind it.
    if (std::system(cmd.c_str()) != 0) {
      fmt::print(stderr, "kestrine export failed\n");
      return 1;
    }
    export_s = std::min(export_s, seconds_since(t));
    png_bytes = bytes_under(out);
  }
  fs::remove_all(out);

  // The encoder's settings on every tenth texture, decoded once, on one thread.
  std::vector<TextureImage> sample;
  // Fetched and decoded ahead of the timing, so the table below measures encoding alone. With
  // 30,000 textures the sample holds 3,000 images in memory.
  for (std::uint32_t i = 0; i < n; i += 10) {
    auto image = fetch_texture(sources, ns, kFirstTexture + i);
    if (!image) return 1;
    sample.push_back(std::move(*image));
  }
  struct Setting {
    const char* name;
    kestrine_cli::PngCompression c;
  };
  // The results are picked out below by the level of the default row and by the ending "(the
  // command's)" of another, so these two rows cannot be renamed or changed freely.
  const Setting settings[] = {
      {"libpng default (zlib 6, all filters)", kestrine_cli::default_png_compression()},
      {"zlib 1, all filters", {1, PNG_ALL_FILTERS, Z_FILTERED}},
      {"zlib 1, Sub", {1, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY}},
      {"zlib 2, Sub", {2, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY}},
      {"zlib 3, Sub", {3, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY}},
      {"zlib 2, Up", {2, PNG_FILTER_UP, Z_DEFAULT_STRATEGY}},
      {"zlib 2, Paeth", {2, PNG_FILTER_PAETH, Z_DEFAULT_STRATEGY}},
      {"zlib 2, none", {2, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY}},
      {"zlib 1, Sub, RLE", {1, PNG_FILTER_SUB, Z_RLE}},
      {"zlib 1, Up, RLE", {1, PNG_FILTER_UP, Z_RLE}},
      {"zlib 1, Paeth, RLE (the command's)", kestrine_cli::command_png_compression()},
      {"zlib 1, all filters, RLE", {1, PNG_ALL_FILTERS, Z_RLE}},
  };
  fmt::print("\nPNG settings on {} of the textures (one thread):\n", sample.size());
  double default_s = 0, default_bytes = 0, command_s = 0, command_bytes = 0;
  for (const auto& s : settings) {
    double best = 1e9;
    std::uint64_t size = 0;
    for (int rep = 0; rep < 2; ++rep) {
      // Both repetitions encode the same images, so the size starts again from zero while the
      // quicker time is kept.
      size = 0;
      const auto t = Clock::now();
      for (const auto& image : sample) {
        auto png = kestrine_cli::encode_png(image.width, image.height, kestrine_cli::PngPixels::Rgba8, image.rgba, s.c);
        if (!png) return 1;
        size += png->size();
      }
      best = std::min(best, seconds_since(t));
    }
    fmt::print("  {:<38} {:>7.2f} s {:>8.1f} textures/s {:>8.1f} MB\n", s.name, best,
               static_cast<double>(sample.size()) / best, static_cast<double>(size) / 1e6);
    // Recognises the default row by its compression level. The rows spelled out above use levels 1
    // to 3; a later row at the default's level would replace these two values.
    if (s.c.level == kestrine_cli::default_png_compression().level) {
      default_s = best;
      default_bytes = static_cast<double>(size);
    }
    if (std::string_view(s.name).ends_with("(the command's)")) {
      command_s = best;
      command_bytes = static_cast<double>(size);
    }
  }

  const double decode_rate = n / decode_s, export_rate = n / export_s;
  fmt::print("\n{} textures ({:.0f} Mpixels), {} jobs:\n", n, static_cast<double>(pixels) / 1e6, kJobs);
  fmt::print("  decoding alone          {:>8.0f} textures/s ({:.2f} s)\n", decode_rate, decode_s);
  fmt::print("  kestrine export         {:>8.0f} textures/s ({:.2f} s, {:.0f} MB of PNG)\n", export_rate, export_s,
             static_cast<double>(png_bytes) / 1e6);
  // The same as decoding time over export time: 10 s of decoding and 25 s of export give 0.40, and
  // 1 would mean that encoding and writing cost nothing.
  fmt::print("  export / decoding alone = {:.2f}\n", export_rate / decode_rate);
  if (default_s > 0 && command_s > 0) {
    // Speed is default time over command time and size is command bytes over default bytes, so 12
    // s against 3 s and 40 MB against 44 MB print as 4.00x and 1.10x.
    fmt::print("  the command's PNG settings against libpng's defaults: {:.2f}x the speed, {:.2f}x the size\n",
               default_s / command_s, command_bytes / default_bytes);
  }
  kestrine_bench::figure(fmt::format("export --type Texture, {} jobs ({} textures)", kJobs, n), export_rate,
                         " tex/s", "");
  kestrine_bench::figure("export / decoding alone (2 jobs)", export_rate / decode_rate, "", "");
  if (!keep) fs::remove_all(dir);
  return 0;
}
