// Language strings (portal ids 0x31xxxxxx): one long text.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct LanguageString {
  FileId id = 0;
  std::string value;

  static constexpr std::string_view record_name = "LanguageString";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &LanguageString::id), field<CompressedLengthString>("value", &LanguageString::value)};
  }
  // Little-endian only: a big-endian read is refused before any byte is read.
  static kestrine_common::bin::BinResult<LanguageString> read(kestrine_common::bin::Reader& r, std::endian endian);
  static kestrine_common::bin::BinResult<LanguageString> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
