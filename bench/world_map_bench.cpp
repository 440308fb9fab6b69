// The world map of a full-size cell database: 255 x 255 landblocks written with the project's
// own DAT writer (heights rolling across the world, terrain types and roads varied), then
// `kestrine map --jobs J` timed as a child process, with its peak resident memory.
//
//   world_map_bench DIR [JOBS]     (DIR/cell.dat is written once and reused; JOBS default 2)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_dat/landblock.hpp"

using namespace kestrine_dat;

namespace {

// Fills the writer with 255 * 255 = 65025 landblocks and hands it the path at the end. The content
// comes from formulas alone, without random numbers, so a database written again holds the same
// landblocks. Returns 0, or 1 after printing what failed.
int write_world(const std::filesystem::path& path) {
  DatWriterOptions options;
  options.dataset = DatHeader::DATASET_CELL;
  options.block_size = 256;
  DatWriter w(options);
  for (std::uint32_t x = 0; x < 255; ++x) {
    for (std::uint32_t y = 0; y < 255; ++y) {
      CellLandblock lb;
      // x goes in the top byte, y in the next and 0xFFFF in the low half: x = 0xA9, y = 0xB4 gives
      // 0xA9B4FFFF. x is unsigned, so shifting it by 24 does not overflow.
      lb.id = x << 24 | y << 16 | 0xFFFF;
      for (std::size_t i = 0; i < CellLandblock::POINTS; ++i) {
        // Points lie 8 steps to a landblock but 9 to a side, so neighbours share their edge: x = 0
        // with i = 72 and x = 1 with i = 0 both give wx = 8, hence the same height. Without this
        // the world would have seams.
        const double wx = x * 8.0 + static_cast<double>(i / 9), wy = y * 8.0 + static_cast<double>(i % 9);
        // The waves add at most 60 + 20, so h lies between 40 and 200 and fits a byte; the clamp
        // matters once the amplitudes grow.
        const double h = 120 + 60 * std::sin(wx * 0.011) * std::cos(wy * 0.013) + 20 * std::sin(wx * 0.09 + wy * 0.07);
        lb.height[i] = static_cast<std::uint8_t>(std::clamp(h, 0.0, 255.0));
        // Points below 80 get type 16; the others cycle through 0 to 15 in diagonal bands 37 steps
        // wide. wx + wy = 600 gives 600 / 37 = 16, and 16 % 16 = 0.
        const auto type = static_cast<std::uint16_t>(h < 80 ? 16 : static_cast<int>(wx + wy) / 37 % 16);
        const auto road = static_cast<std::uint16_t>(static_cast<int>(wx) % 64 == 0 ? 1 : 0);
        // The road takes the low two bits and the type the bits above: type 16 with road 1 is 65.
        lb.terrain[i] = static_cast<std::uint16_t>(type << 2 | road);
      }
      auto bytes = kestrine_common::bin::pack(lb);
      if (!bytes || !w.add_file(lb.id, *bytes)) {
        std::fprintf(stderr, "error: landblock 0x%08X could not be added\n", std::uint32_t(lb.id));
        return 1;
      }
    }
  }
  if (auto r = w.write(path); !r) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: world_map_bench DIR [JOBS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string jobs = argc > 2 ? argv[2] : "2";
  std::filesystem::create_directories(dir);
  const auto db = dir / "cell.dat";
  // An existing database is taken as it is, so delete cell.dat after changing write_world, or the
  // old world is measured.
  if (!std::filesystem::exists(db)) {
    std::fprintf(stderr, "writing %s (255 x 255 landblocks)\n", db.c_str());
    if (write_world(db) != 0) return 1;
  }
  const auto png = (dir / "world.png").string();
  // The clock starts after the database is in place and before the fork, so the wall time includes
  // starting the child.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(KESTRINE_CLI, KESTRINE_CLI, "map", db.c_str(), "--jobs", jobs.c_str(), "-o", png.c_str(),
            static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit leaves without flushing the stdio buffers copied from
    // the parent, which could otherwise print twice; the parent sees status 127 and reports the
    // failure.
    _exit(127);
  }
  int status = 0;
  // Filled by wait4 for this one child, which gives its processor time and peak memory without
  // those of the benchmark itself.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "error: kestrine map failed\n");
    return 1;
  }
  // User time adds up over the child's threads, so with several jobs it can exceed the wall time.
  // Linux gives ru_maxrss in KiB, hence the division by 1024.
  std::printf("world map of 65025 landblocks, --jobs %s: %.2f s wall, %.2f s user, peak RSS %.1f MiB\n",
              jobs.c_str(), seconds, static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
