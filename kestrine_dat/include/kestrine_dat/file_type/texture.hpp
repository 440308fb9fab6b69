// Texture files (portal ids 0x06xxxxxx) and their conversion to RGBA8 images.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/palette.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The pixel format of a texture, by its Direct3D format code. Every raw value is a valid
// SurfacePixelFormat: codes without a name below are the "Other" formats.
enum class SurfacePixelFormat : std::uint32_t {
  Unknown = 0,
  R8G8B8 = 20,
  A8R8G8B8 = 21,
  R5G6B5 = 23,
  A4R4G4B4 = 26,
  A8 = 28,
  P8 = 41,
  Index16 = 101,
  CustomLscapeR8G8B8 = 243,
  CustomLscapeAlpha = 244,
  Dxt1 = 0x31545844,  // "DXT1" read little-endian
  Dxt3 = 0x33545844,  // "DXT3"
  Dxt5 = 0x35545844,  // "DXT5"
};

// Whether the code has a name of its own (false for the Other formats).
bool is_named(SurfacePixelFormat format);
// The textual form: the name, e.g. "R5G6B5", or "Other(7)" for a code without a name.
std::string to_string(SurfacePixelFormat format);
// The format of a textual form ("DXT1" as to_string writes it, or "Other(7)"); false for others.
bool from_string(std::string_view name, SurfacePixelFormat& out);

// Why a texture could not be converted to RGBA8.
class TextureDecodeError {
 public:
  struct UnsupportedFormat {
    SurfacePixelFormat format;
  };
  struct ShortRead {};
  struct DimensionOverflow {};
  struct MissingPaletteId {};
  struct PaletteIndexOutOfRange {};
  struct PaletteFetch {
    DatError error;
  };
  using Variant = std::variant<UnsupportedFormat, ShortRead, DimensionOverflow, MissingPaletteId,
                               PaletteIndexOutOfRange, PaletteFetch>;
  enum class Kind : std::uint8_t {
    UnsupportedFormat,
    ShortRead,
    DimensionOverflow,
    MissingPaletteId,
    PaletteIndexOutOfRange,
    PaletteFetch,
  };

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  TextureDecodeError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from each variant

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] const Variant& variant() const { return v_; }
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&v_);
  }
  // The display text, e.g. "unsupported pixel format: Other(7)".
  [[nodiscard]] std::string to_string() const;

 private:
  Variant v_;
};

// Supplies the palette a palettised texture names. Usually: look the id up in a source and
// parse it with Palette::unpack. An empty provider fails every fetch with NotFound.
using PaletteProvider = std::function<Result<Palette>(std::uint32_t palette_id)>;

struct Texture {
  FileId id = 0;
  std::uint32_t _unknown = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t format_raw = 0;
  std::int32_t length = 0;
  kestrine_common::bin::RawBytes source_data;
  // Present only for P8 and Index16 textures.
  std::optional<FileId> default_palette_id;

  static constexpr std::string_view record_name = "Texture";
  // The writer stores the length of source_data as `length`.
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto palettized = [](const Texture& t) { return t.is_palettized(); };
    return std::tuple{field("id", &Texture::id),
                      field("_unknown", &Texture::_unknown),
                      field("width", &Texture::width),
                      field("height", &Texture::height),
                      field("format_raw", &Texture::format_raw),
                      count_of("length", &Texture::length, &Texture::source_data),
                      list_by<Auto, NegativeIsOutOfRange>("source_data", &Texture::source_data, &Texture::length),
                      when(palettized, field("default_palette_id", &Texture::default_palette_id))};
  }
  // A palettised texture is written only with its palette id.
  kestrine_common::bin::BinResult<void> check_write(const kestrine_common::bin::Writer& w) const;

  // Parses one texture file; bytes after the record are ignored.
  static Result<Texture> unpack(std::span<const std::uint8_t> bytes);

  [[nodiscard]] SurfacePixelFormat format() const { return static_cast<SurfacePixelFormat>(format_raw); }
  // Whether the format takes its colours from a palette (P8, Index16).
  [[nodiscard]] bool is_palettized() const;

  // A block-compressed texture whose payload ends early is decoded to an image of at most
  // MAX_PARTIAL_BLOCK_PIXELS pixels (64 MiB of RGBA8, far above the textures the game ships),
  // and, above PARTIAL_BLOCK_FLOOR_PIXELS, only while the blocks it holds cover at least one
  // pixel in PARTIAL_BLOCK_MAX_SPREAD: a file cut short still shows what it holds, but a few
  // bytes never claim an image that is almost all filler.
  static constexpr std::uint64_t MAX_PARTIAL_BLOCK_PIXELS = 4096 * 4096;
  static constexpr std::uint64_t PARTIAL_BLOCK_FLOOR_PIXELS = 256 * 256;
  static constexpr std::uint64_t PARTIAL_BLOCK_MAX_SPREAD = 16;

  // The image as RGBA8 (width * height * 4 bytes, rows top to bottom). The provider is called
  // at most once, and only for P8 and Index16 textures. Uncompressed and palettised formats
  // need a pixel for every pixel, else ShortRead. A block-compressed (DXT) payload that ends
  // early decodes partially, the pixels of missing blocks transparent black, within the bounds
  // above; beyond them a short payload is ShortRead.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, TextureDecodeError> to_rgba8(
      const PaletteProvider& palettes = {}) const;
};

}  // namespace kestrine_dat
