// Object templates: parsing 100,000 generated templates (about thirty properties each, every
// family, some numbers unknown) on one thread, against copying the same bytes.
#include <cstring>
#include <random>

#include "bench_support.hpp"
#include "kestrine_dat/weenie.hpp"

namespace {

namespace bin = kestrine_common::bin;
// Both benchmarks report this number as the work of one iteration and main divides it by seconds,
// so it has to equal the number of strings that templates() returns.
constexpr std::size_t kTemplates = 100000;

// The templates, each its own byte string, generated once.
const std::vector<bin::Bytes>& templates() {
  // Built on the first call and kept for the whole process. The fixed seed makes a given build
  // generate the same bytes on every run, so times stay comparable.
  static const std::vector<bin::Bytes> all = [] {
    std::mt19937 gen(7);
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(gen);
    };
    std::vector<bin::Bytes> out;
    out.reserve(kTemplates);
    for (std::size_t i = 0; i < kTemplates; ++i) {
      bin::Writer w(512);
      w.u32(static_cast<std::uint32_t>(i + 1));
      w.u32(any(1, 70));
      w.u32(0);
      // Writes a 16-bit count, then for each entry a 32-bit key followed by whatever `value`
      // writes. Two entries with 4-byte values take 2 + 2 * (4 + 4) = 18 bytes. The buckets have
      // no tag, so their order below is part of the record's format.
      auto bucket = [&](std::uint32_t n, std::uint32_t max_key, auto value) {
        w.u16(static_cast<std::uint16_t>(n));
        for (std::uint32_t k = 0; k < n; ++k) {
          w.u32(any(0, max_key));  // some numbers beyond the known ones
          value();
        }
      };
      bucket(any(6, 14), 420, [&] { w.u32(any(0, 1000000)); });
      // The ull factor widens the product to 64 bits before multiplying, so values can exceed what
      // 32 bits hold.
      bucket(any(0, 2), 9, [&] { w.u64(any(0, 0xFFFFFFFF) * 1000ull); });
      bucket(any(3, 8), 140, [&] { w.u8(static_cast<std::uint8_t>(any(0, 1))); });
      // Eighths are exact in binary: 5 / 8.0 is stored as 0.625.
      bucket(any(2, 6), 180, [&] { w.put(static_cast<double>(any(0, 1000)) / 8.0); });
      bucket(any(1, 3), 55, [&] {
        static const std::string names[] = {"Brass Lantern", "Kestrel", "Short Sword of the Harbour Watch", "Apple"};
        (void)bin::PascalString16Aligned::write(w, names[any(0, 3)]);
      });
      bucket(any(2, 6), 65, [&] { w.u32(0x06000000 | any(1, 0xFFFF)); });
      bucket(any(0, 2), 48, [&] { w.u32(0x50000000 | any(1, 0xFFFF)); });
      out.push_back(std::move(w).take());
    }
    return out;
  }();
  return all;
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& t : templates()) n += t.size();
  return n;
}

void BM_ParseTemplates(benchmark::State& state) {
  const auto& all = templates();
  std::size_t properties = 0;
  for (auto _ : state) {
    for (const auto& bytes : all) {
      auto t = kestrine_dat::Weenie::unpack(bytes);
      if (!t) {
        // A failed parse ends the benchmark as an error, and the reporter leaves such runs out of
        // its times.
        state.SkipWithError("a generated template does not parse");
        return;
      }
      properties += t->properties.ints.size();
      benchmark::DoNotOptimize(t);
    }
  }
  benchmark::DoNotOptimize(properties);
  // This kind of counter is multiplied by the iterations and divided by the time: 100,000
  // templates per pass at 0.05 s a pass shows 2,000,000 per second.
  state.counters["templates_per_s"] =
      benchmark::Counter(static_cast<double>(kTemplates), benchmark::Counter::kIsIterationInvariantRate);
}

// The baseline: copying each template's bytes into a buffer of its own.
void BM_CopyTemplateBytes(benchmark::State& state) {
  const auto& all = templates();
  for (auto _ : state) {
    for (const auto& bytes : all) {
      // The allocation is inside the loop on purpose of comparison: a parsed template owns its
      // storage too.
      bin::Bytes copy(bytes.size());
      std::memcpy(copy.data(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["templates_per_s"] =
      benchmark::Counter(static_cast<double>(kTemplates), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_CopyTemplateBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTemplates)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Called ahead of run_all so that the templates are generated before any benchmark starts.
  const auto bytes = total_bytes();
  auto rep = kestrine_bench::run_all(argc, argv);
  const double parse = rep.find("BM_ParseTemplates");
  const double copy = rep.find("BM_CopyTemplateBytes");
  fmt::print("\nsummary\n  {} templates, {:.1f} MB; parse {:.0f} templates/s (single thread), copy of the same bytes "
             "{:.0f} templates/s; parse takes {:.1f} x the copy\n",
             kTemplates, static_cast<double>(bytes) / 1e6, kTemplates / parse, kTemplates / copy, parse / copy);
  return 0;
}
