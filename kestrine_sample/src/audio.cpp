// The sample world's sound: two seconds of a 440 Hz tone (16-bit mono PCM at 22,050 Hz,
// with a short fade at both ends) and a sound table that names it.
#include <cmath>

#include "kestrine_dat/file_type/sound_table.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;

constexpr std::uint32_t kWave = 0x0A000001;
constexpr std::uint32_t kRate = 22050;
constexpr std::uint32_t kSeconds = 2;

}  // namespace

Result<void> add_audio(SampleWorld& world) {
  Wave wave;
  wave.id = kWave;
  // WAVEFORMATEX: PCM, mono, rate, bytes per second, block align 2, 16 bits, no extra bytes.
  kestrine_common::bin::Writer fmt;
  fmt.u16(1);
  fmt.u16(1);
  fmt.u32(kRate);
  fmt.u32(kRate * 2);
  fmt.u16(2);
  fmt.u16(16);
  fmt.u16(0);
  wave.header = std::move(fmt).take();
  kestrine_common::bin::Writer samples(kRate * kSeconds * 2);
  const std::uint32_t n = kRate * kSeconds, fade = kRate / 20;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double envelope = std::min({1.0, i / double(fade), (n - 1 - i) / double(fade)});
    samples.put(static_cast<std::int16_t>(std::lround(12000 * envelope * std::sin(2 * M_PI * 440 * i / kRate))));
  }
  wave.data = std::move(samples).take();
  wave.header_size = static_cast<std::int32_t>(wave.header.size());
  wave.data_size = static_cast<std::int32_t>(wave.data.size());

  SoundTable table;
  table.id = kSoundTable;
  table.hash_key = 0;
  table.hashes[0x12] = {1, 0, 0};
  table.sounds[0x12] = SoundData{{SoundEntry{kWave, 1.0f, 0.75f, 0.8f}}, 0};
  table.sounds[0x13] = SoundData{{SoundEntry{kWave, 0.5f, 1.0f, 0.4f}}, 0};

  if (auto r = put_record(world.portal, kWave, wave); !r) return r;
  return put_record(world.portal, kSoundTable, table);
}

}  // namespace kestrine_sample
