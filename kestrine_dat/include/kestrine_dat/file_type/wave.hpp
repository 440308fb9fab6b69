// Sounds (portal ids 0x0Axxxxxx): a WAVEFORMATEX header and the sample data, and their
// conversion to a standard RIFF/WAVE file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct Wave {
  FileId id = 0;
  std::int32_t header_size = 0;  // stored as read; a negative size reads no header bytes
  std::int32_t data_size = 0;    // stored as read; a negative size reads no data bytes
  kestrine_common::bin::RawBytes header;  // WAVEFORMATEX, raw
  kestrine_common::bin::RawBytes data;    // the samples, raw

  static constexpr std::string_view record_name = "Wave";
  // The writer keeps the stored sizes where they agree with `header` and `data`, else writes
  // their lengths.
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Size = KeepIfAgrees<NegativeIsZero>;
    return std::tuple{field("id", &Wave::id), count_of<Size>("header_size", &Wave::header_size, &Wave::header),
                      count_of<Size>("data_size", &Wave::data_size, &Wave::data),
                      list_by<Auto, NegativeIsZero>("header", &Wave::header, &Wave::header_size),
                      list_by<Auto, NegativeIsZero>("data", &Wave::data, &Wave::data_size)};
  }
  static kestrine_common::bin::BinResult<Wave> unpack(std::span<const std::uint8_t> bytes);

  // A complete RIFF/WAVE file: "RIFF", size, "WAVE", a "fmt " chunk holding `header` as it is
  // and a "data" chunk holding `data`; header.size() + data.size() + 28 bytes.
  [[nodiscard]] std::vector<std::uint8_t> to_riff_wav() const;
  // The wave of a RIFF/WAVE file: the "fmt " chunk as `header`, the "data" chunk as `data`
  // (other chunks are skipped), with the given id. Fails (Other) for anything else, naming
  // what is missing or cut short.
  static Result<Wave> from_riff_wav(std::span<const std::uint8_t> riff, std::uint32_t id);
};

}  // namespace kestrine_dat
