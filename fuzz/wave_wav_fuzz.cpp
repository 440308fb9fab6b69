// Sounds: parse, then write as a RIFF/WAVE file, whose size the record fixes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "kestrine_dat/file_type/wave.hpp"

using namespace kestrine_dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto wave = Wave::unpack(std::span<const std::uint8_t>(data, size));
  if (!wave) return 0;
  const auto riff = wave->to_riff_wav();
  KESTRINE_FUZZ_CHECK(riff.size() == wave->header.size() + wave->data.size() + 28, "RIFF size");
  return 0;
}
