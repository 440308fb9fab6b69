// Colour tables of palettised textures (portal ids 0x04xxxxxx).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct Palette {
  FileId id = 0;
  // Each colour is 0xAARRGGBB.
  std::vector<std::uint32_t> colors;

  static constexpr std::string_view record_name = "Palette";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &Palette::id), field<U32CountList<>>("colors", &Palette::colors)};
  }

  static kestrine_common::bin::BinResult<Palette> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
