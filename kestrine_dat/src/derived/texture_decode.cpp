/*
 * Turns stored texture bytes into an RGBA image: fetch_texture reads the record by key and hands
 * its bytes to decode_texture, which unpacks them and converts the pixels, finding palettes in the
 * same sources and namespace through a callback.
 */
#include "kestrine_dat/derived/texture_decode.hpp"

#include <fmt/format.h>

#include <string>

#include "kestrine_dat/file_type/palette.hpp"

namespace kestrine_dat {

Result<TextureImage> decode_texture(std::span<const std::uint8_t> bytes, const ResourceSource& sources,
                                    std::string_view ns, std::uint32_t id) {
  auto texture = Texture::unpack(bytes);
  if (!texture) return std::unexpected(DatError(std::move(texture.error())));
  // Captures sources and ns by reference, so the provider must not outlive this call.
  const PaletteProvider palettes = [&](std::uint32_t palette_id) -> Result<Palette> {
    auto file = sources.get_file_by_key(ResourceKey{ns, palette_id});
    if (!file) return std::unexpected(std::move(file.error()));
    auto palette = Palette::unpack(*file);
    if (!palette) return std::unexpected(DatError(std::move(palette.error())));
    return std::move(*palette);
  };
  auto rgba = texture->to_rgba8(palettes);
  if (!rgba) {
    // The id is used only in this message; unpack and fetch errors are passed on without it.
    return std::unexpected(DatError(DatError::Other{fmt::format("texture 0x{:08X}: {}", id, rgba.error().to_string())}));
  }
  return TextureImage{static_cast<std::uint32_t>(texture->width), static_cast<std::uint32_t>(texture->height),
                      std::move(*rgba), texture->format()};
}

Result<TextureImage> fetch_texture(const ResourceSource& sources, std::string_view ns, std::uint32_t id) {
  auto bytes = sources.get_file_by_key(ResourceKey{ns, id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return decode_texture(*bytes, sources, ns, id);
}

}  // namespace kestrine_dat
