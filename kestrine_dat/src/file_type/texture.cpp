/*
 * Parses textures and converts their pixels to RGBA8, four bytes per pixel. to_rgba8 computes the
 * pixel count, picks a converter by format and, for indexed formats, first fetches the palette
 * through the caller's provider. The plain converters check that the source covers every pixel
 * before they allocate, while the block formats also accept a shortened payload within limits.
 * Format names and decode errors are turned into text here as well.
 */
#include "kestrine_dat/file_type/texture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "kestrine_dat/file_type/dxt.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

// ---------------------------------------------------------------------------------------
// Formats and errors.

namespace {
const char* format_name(SurfacePixelFormat f) {
  switch (f) {
    case SurfacePixelFormat::Unknown: return "Unknown";
    case SurfacePixelFormat::R8G8B8: return "R8G8B8";
    case SurfacePixelFormat::A8R8G8B8: return "A8R8G8B8";
    case SurfacePixelFormat::R5G6B5: return "R5G6B5";
    case SurfacePixelFormat::A4R4G4B4: return "A4R4G4B4";
    case SurfacePixelFormat::A8: return "A8";
    case SurfacePixelFormat::P8: return "P8";
    case SurfacePixelFormat::Index16: return "Index16";
    case SurfacePixelFormat::CustomLscapeR8G8B8: return "CustomLscapeR8G8B8";
    case SurfacePixelFormat::CustomLscapeAlpha: return "CustomLscapeAlpha";
    case SurfacePixelFormat::Dxt1: return "Dxt1";
    case SurfacePixelFormat::Dxt3: return "Dxt3";
    case SurfacePixelFormat::Dxt5: return "Dxt5";
  }
  // Reached by codes without an enumerator, which the enum can still hold after a cast; is_named
  // and to_string both depend on this null.
  return nullptr;
}

// Joins several lambdas into one visitor, so std::visit picks the overload for each error kind and
// a kind without one does not compile.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
}  // namespace

bool is_named(SurfacePixelFormat format) { return format_name(format) != nullptr; }

std::string to_string(SurfacePixelFormat format) {
  if (const char* name = format_name(format)) return name;
  return fmt::format("Other({})", static_cast<std::uint32_t>(format));
}

// Accepts what to_string produces, both the plain names and the "Other(n)" form.
bool from_string(std::string_view name, SurfacePixelFormat& out) {
  using enum SurfacePixelFormat;
  for (const auto f : {Unknown, R8G8B8, A8R8G8B8, R5G6B5, A4R4G4B4, A8, P8, Index16, CustomLscapeR8G8B8,
                       CustomLscapeAlpha, Dxt1, Dxt3, Dxt5}) {
    if (to_string(f) == name) {
      out = f;
      return true;
    }
  }
  if (!name.starts_with("Other(") || !name.ends_with(")")) return false;
  // Six characters precede the digits and one follows, hence 7: "Other(123)" has 10 characters and
  // yields the 3 from position 6. The two tests above guarantee at least 7 characters, so the
  // length cannot wrap.
  const auto digits = name.substr(6, name.size() - 7);
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The whole text must be a decimal number that fits 32 bits; "12x" stops early and is refused.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return false;
  out = static_cast<SurfacePixelFormat>(code);
  // A code that has a name must be spelled by that name, so each format has one text form. Since
  // out is already assigned, it means something only when the result is true.
  return !is_named(out);
}

std::string TextureDecodeError::to_string() const {
  return std::visit(overloaded{
                        [](const UnsupportedFormat& e) {
                          return "unsupported pixel format: " + kestrine_dat::to_string(e.format);
                        },
                        [](const ShortRead&) -> std::string {
                          return "source_data too short for declared width/height";
                        },
                        [](const DimensionOverflow&) -> std::string { return "width * height overflowed usize"; },
                        [](const MissingPaletteId&) -> std::string {
                          return "palettized format but no DefaultPaletteId in header";
                        },
                        [](const PaletteIndexOutOfRange&) -> std::string {
                          return "pixel index out of palette range";
                        },
                        [](const PaletteFetch& e) { return "palette fetch failed: " + e.error.to_string(); },
                    },
                    v_);
}

// ---------------------------------------------------------------------------------------
// The record.

bool Texture::is_palettized() const {
  return format() == SurfacePixelFormat::P8 || format() == SurfacePixelFormat::Index16;
}

bin::BinResult<void> Texture::check_write(const bin::Writer& w) const {
  // Without a palette id, to_rgba8 could not resolve the indices, so such a texture is refused
  // before it is written.
  if (is_palettized() && !default_palette_id) {
    return std::unexpected(bin::BinError::custom(w.pos(), "palettized format but no default_palette_id")
                               .in_field("default_palette_id", record_name));
  }
  return {};
}

Result<Texture> Texture::unpack(std::span<const std::uint8_t> bytes) {
  auto t = bin::unpack<Texture>(bytes);
  // Wraps the parser's BinError in the DatError used by this function's result type.
  if (!t) return std::unexpected(DatError(std::move(t.error())));
  return std::move(*t);
}

// ---------------------------------------------------------------------------------------
// Conversion to RGBA8.

namespace {

using Rgba8 = std::expected<std::vector<std::uint8_t>, TextureDecodeError>;

// The bytes `n` pixels of `bytes_per_pixel` need, or nothing when that cannot be counted.
bool covers(std::size_t available, std::size_t n, std::size_t bytes_per_pixel) {
  std::size_t need = 0;
  // A product that overflows counts as not covered, so a wrapped small value cannot pass for
  // enough data.
  return !__builtin_mul_overflow(n, bytes_per_pixel, &need) && available >= need;
}

// Copying through memcpy avoids unaligned access, since the byte pointers carry no alignment
// promise.
inline void store(std::uint8_t* out, std::uint32_t pixel) { std::memcpy(out, &pixel, 4); }
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 0xAARRGGBB to the RGBA bytes as one little-endian word.
constexpr std::uint32_t argb_to_rgba(std::uint32_t c) {
  // Alpha and green stay put while red and blue trade places: 0x80112233 becomes 0x80332211,
  // stored in little-endian order as 11 22 33 80.
  return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
}

Rgba8 from_bgr(std::span<const std::uint8_t> src, std::size_t n, bool swap) {
  if (!covers(src.size(), n, 3)) return std::unexpected(TextureDecodeError::ShortRead{});
  // Allocated after the length check, so the output is at most 4/3 of the source size whatever
  // dimensions the file declares.
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* s = src.data();
  std::uint8_t* d = out.data();
  // With swap the source runs B, G, R, so red is at offset 2; without it the source is already in
  // R, G, B order.
  const int r = swap ? 2 : 0, b = swap ? 0 : 2;
  for (std::size_t i = 0; i < n; ++i, s += 3, d += 4) {
    d[0] = s[r];
    d[1] = s[1];
    d[2] = s[b];
    d[3] = 255;
  }
  return out;
}

Rgba8 from_bgra(std::span<const std::uint8_t> src, std::size_t n) {
  if (!covers(src.size(), n, 4)) return std::unexpected(TextureDecodeError::ShortRead{});
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* s = src.data();
  std::uint8_t* d = out.data();
  // B, G, R, A in memory is the word 0xAARRGGBB; four pixels at a time.
  using Words = std::uint32_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Words v;
    std::memcpy(&v, s + 4 * i, 16);
    // The same exchange as argb_to_rgba, applied to each of the four 32-bit lanes; the two must
    // stay in step.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(d + 4 * i, &v, 16);
  }
  // Handles the last 0 to 3 pixels: with n = 6, the loop above does pixels 0 to 3 and this one 4
  // and 5.
  for (; i < n; ++i) store(d + 4 * i, argb_to_rgba(load32(s + 4 * i)));
  return out;
}

Rgba8 from_grey(std::span<const std::uint8_t> src, std::size_t n) {
  if (!covers(src.size(), n, 1)) return std::unexpected(TextureDecodeError::ShortRead{});
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* s = src.data();
  std::uint8_t* d = out.data();
  // The multiplication copies the byte into all three colour channels, with alpha full: 0x40 gives
  // 0xFF404040.
  for (std::size_t i = 0; i < n; ++i) store(d + 4 * i, 0xFF000000u | (s[i] * 0x010101u));
  return out;
}

// Palette indices of type I (u8 or little-endian u16) through the palette's colours.
template <class I>
Rgba8 from_indices(std::span<const std::uint8_t> src, std::size_t n, const Palette& palette) {
  if (!covers(src.size(), n, sizeof(I))) return std::unexpected(TextureDecodeError::ShortRead{});
  const std::size_t colours = palette.colors.size();
  // Every index must name a colour; one pass over the indices decides before any output.
  if (colours <= std::numeric_limits<I>::max()) {
    I highest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      I v;
      std::memcpy(&v, src.data() + i * sizeof(I), sizeof(I));
      highest = std::max(highest, v);
    }
    // With no pixels, highest is still 0 and would wrongly fail against an empty palette, hence
    // the n > 0 test.
    if (n > 0 && highest >= colours) return std::unexpected(TextureDecodeError::PaletteIndexOutOfRange{});
  }
  // Colours are converted once, not per pixel. The cap is 256 entries for one-byte and 65536 for
  // two-byte indices, since colours beyond it cannot be addressed.
  std::vector<std::uint32_t> lut(std::min<std::size_t>(colours, std::size_t{std::numeric_limits<I>::max()} + 1));
  for (std::size_t c = 0; c < lut.size(); ++c) lut[c] = argb_to_rgba(palette.colors[c]);
  std::vector<std::uint8_t> out(n * 4);
  std::uint8_t* d = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    I v;
    std::memcpy(&v, src.data() + i * sizeof(I), sizeof(I));
    // Not bounds-checked here; it relies on the pass above or on a table that covers the full
    // range of I.
    store(d + 4 * i, lut[v]);
  }
  return out;
}

// A block-compressed payload that ends early decodes partially: the blocks it holds are
// drawn and the rest of the image stays transparent black, so a truncated file still shows
// what it has. The dimensions come from the file, though, and a few bytes must not turn into
// a huge allocation of filler: a short payload gets an image of at most
// MAX_PARTIAL_BLOCK_PIXELS, and beyond PARTIAL_BLOCK_FLOOR_PIXELS only if its whole blocks
// cover at least 1 / PARTIAL_BLOCK_MAX_SPREAD of it. A payload holding every block bounds the
// image itself.
template <class Decode>
Rgba8 from_blocks(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                  std::uint64_t block_bytes, Decode decode) {
  // Rounds up to whole 4x4 blocks, so a width of 5 needs 2. Widening first keeps the added 3 from
  // wrapping near the 32-bit limit.
  const std::uint64_t blocks_x = (static_cast<std::uint64_t>(width) + 3) / 4;
  const std::uint64_t blocks_y = (static_cast<std::uint64_t>(height) + 3) / 4;
  std::uint64_t need = 0;
  // need first holds the block count and then the byte count; overflow in either step makes the
  // payload incomplete.
  const bool complete = !__builtin_mul_overflow(blocks_x, blocks_y, &need) &&
                        !__builtin_mul_overflow(need, block_bytes, &need) && src.size() >= need;
  if (!complete) {
    // Two 32-bit factors always fit in 64 bits, so this product needs no overflow check.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    // Dividing first drops a partial block: 20 bytes of 8-byte blocks count as 2 blocks, or 32
    // pixels.
    const std::uint64_t covered = src.size() / block_bytes * 16;
    if (pixels > Texture::MAX_PARTIAL_BLOCK_PIXELS ||
        (pixels > Texture::PARTIAL_BLOCK_FLOOR_PIXELS && pixels / Texture::PARTIAL_BLOCK_MAX_SPREAD > covered)) {
      return std::unexpected(TextureDecodeError::ShortRead{});
    }
  }
  return decode(src, width, height);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TextureDecodeError> Texture::to_rgba8(
    const PaletteProvider& palettes) const {
  // Sign-extended, as the machine word the pixel count is taken in.
  const auto w = static_cast<std::size_t>(static_cast<std::int64_t>(width));
  const auto h = static_cast<std::size_t>(static_cast<std::int64_t>(height));
  std::size_t n = 0;
  if (__builtin_mul_overflow(w, h, &n)) return std::unexpected(TextureDecodeError::DimensionOverflow{});

  const std::span<const std::uint8_t> src = source_data;
  const auto format = this->format();
  switch (format) {
    case SurfacePixelFormat::R8G8B8: return from_bgr(src, n, true);
    case SurfacePixelFormat::CustomLscapeR8G8B8: return from_bgr(src, n, false);
    case SurfacePixelFormat::A8R8G8B8: return from_bgra(src, n);
    case SurfacePixelFormat::A8:
    case SurfacePixelFormat::CustomLscapeAlpha: return from_grey(src, n);
    case SurfacePixelFormat::P8:
    case SurfacePixelFormat::Index16: {
      if (!default_palette_id) return std::unexpected(TextureDecodeError::MissingPaletteId{});
      Result<Palette> palette =
          palettes ? palettes(*default_palette_id) : Result<Palette>(not_found(*default_palette_id));
      if (!palette) return std::unexpected(TextureDecodeError::PaletteFetch{std::move(palette.error())});
      if (format == SurfacePixelFormat::P8) return from_indices<std::uint8_t>(src, n, *palette);
      return from_indices<std::uint16_t>(src, n, *palette);
    }
    case SurfacePixelFormat::Dxt1:
      // Block formats take the two dimensions and not n, because each is rounded up to blocks
      // separately.
      return from_blocks(src, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         DXT1_BLOCK_BYTES, decompress_dxt1);
    case SurfacePixelFormat::Dxt3:
      return from_blocks(src, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         DXT35_BLOCK_BYTES, decompress_dxt3);
    case SurfacePixelFormat::Dxt5:
      return from_blocks(src, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         DXT35_BLOCK_BYTES, decompress_dxt5);
    case SurfacePixelFormat::Unknown:
    case SurfacePixelFormat::R5G6B5:
    case SurfacePixelFormat::A4R4G4B4: break;
  }
  // Reached by the three formats listed last and by codes without an enumerator, since the switch
  // has no default.
  return std::unexpected(TextureDecodeError::UnsupportedFormat{format});
}

}  // namespace kestrine_dat
