// Sounds (portal ids 0x0Axxxxxx): a WAVEFORMATEX header and the sample data, and their
// conversion to a standard RIFF/WAVE file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/binio.hpp"

namespace kestrine_dat {

struct Wave {
  std::uint32_t id = 0;
  std::int32_t header_size = 0;  // stored as read; a negative size reads no header bytes
  std::int32_t data_size = 0;    // stored as read; a negative size reads no data bytes
  std::vector<std::uint8_t> header;  // WAVEFORMATEX, raw
  std::vector<std::uint8_t> data;    // the samples, raw

  static constexpr std::string_view record_name = "Wave";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("id", &Wave::id), field("header_size", &Wave::header_size),
                      field("data_size", &Wave::data_size), field("header", &Wave::header),
                      field("data", &Wave::data)};
  }
  static kestrine_common::bin::BinResult<Wave> read(kestrine_common::bin::Reader& r);
  // Writes the stored sizes where they agree with `header` and `data`, else their lengths.
  kestrine_common::bin::BinResult<void> write(kestrine_common::bin::Writer& w) const;
  static kestrine_common::bin::BinResult<Wave> unpack(std::span<const std::uint8_t> bytes);

  // A complete RIFF/WAVE file: "RIFF", size, "WAVE", a "fmt " chunk holding `header` as it is
  // and a "data" chunk holding `data`; header.size() + data.size() + 28 bytes.
  [[nodiscard]] std::vector<std::uint8_t> to_riff_wav() const;
};

}  // namespace kestrine_dat
