// A texture file decoded to RGBA8 through a source: a palettised texture's palette is the
// file its header names, looked up in the texture's own namespace.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

struct TextureImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // width x height x 4 bytes (R, G, B, A), rows top to bottom
  SurfacePixelFormat format{};
};

// Decodes `bytes`, the texture file `id` of namespace `ns`. Bytes that are no texture fail
// with the record reader's error (BinRead); a texture that does not decode, its palette
// included, fails with Other "texture 0xXXXXXXXX: why".
Result<TextureImage> decode_texture(std::span<const std::uint8_t> bytes, const ResourceSource& sources,
                                    std::string_view ns, std::uint32_t id);
// The same after fetching the file from `sources` (whose error it returns when that fails).
Result<TextureImage> fetch_texture(const ResourceSource& sources, std::string_view ns, std::uint32_t id);

}  // namespace kestrine_dat
