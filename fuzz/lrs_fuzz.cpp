// The DAT's LRS compression: any input decompresses without fault, and compressing any input
// gives it back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "kestrine_dat/utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  (void)kestrine_dat::decompress_lrs(input);
  const auto packed = kestrine_dat::compress_lrs(input);
  const auto back = kestrine_dat::decompress_lrs(packed);
  KESTRINE_FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data),
                      "compress_lrs does not round-trip");
  return 0;
}
