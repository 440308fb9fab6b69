// Palette sets (portal ids 0x0Fxxxxxx): palettes grouped for recolouring.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct PaletteSet {
  FileId id = 0;
  std::uint32_t num_palettes = 0;
  std::vector<FileId> palettes;  // num_palettes palette ids (0x04xxxxxx)

  static constexpr std::string_view record_name = "PaletteSet";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The writer stores the length of `palettes` as num_palettes.
    return std::tuple{field("id", &PaletteSet::id),
                      count_of("num_palettes", &PaletteSet::num_palettes, &PaletteSet::palettes),
                      list_by("palettes", &PaletteSet::palettes, &PaletteSet::num_palettes)};
  }
  static kestrine_common::bin::BinResult<PaletteSet> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
