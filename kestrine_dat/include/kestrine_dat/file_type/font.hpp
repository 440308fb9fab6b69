// Glyph descriptors of font files (portal ids 0x40xxxxxx).
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_counts.hpp"

namespace kestrine_dat {

// One glyph: 11 bytes.
struct FontCharDesc {
  std::uint16_t unicode = 0;
  std::uint16_t offset_x = 0;  // position in the font image
  std::uint16_t offset_y = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::int8_t horizontal_offset_before = 0;
  std::int8_t horizontal_offset_after = 0;
  std::int8_t vertical_offset_before = 0;

  static constexpr std::size_t SIZE = 11;
  static constexpr std::string_view record_name = "FontCharDesc";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("unicode", &FontCharDesc::unicode),
                      field("offset_x", &FontCharDesc::offset_x),
                      field("offset_y", &FontCharDesc::offset_y),
                      field("width", &FontCharDesc::width),
                      field("height", &FontCharDesc::height),
                      field("horizontal_offset_before", &FontCharDesc::horizontal_offset_before),
                      field("horizontal_offset_after", &FontCharDesc::horizontal_offset_after),
                      field("vertical_offset_before", &FontCharDesc::vertical_offset_before)};
  }
};

// A font file's glyph table: descriptors back to back to the end of the file (a trailing
// partial glyph fails with the field it cut).
struct Font {
  std::vector<FontCharDesc> glyphs;

  static constexpr std::string_view record_name = "Font";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<UntilEnd<>>("glyphs", &Font::glyphs)};
  }
};

}  // namespace kestrine_dat
