// Building a texture from an image: RGBA8 pixels encoded in one of the formats a texture is
// written in (A8R8G8B8, R8G8B8, P8 with a given palette, DXT1, DXT3, DXT5).
#pragma once

#include <cstdint>
#include <span>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/texture.hpp"

namespace kestrine_dat {

// Whether textures can be built in `format`.
bool can_encode(SurfacePixelFormat format);

// `rgba` (width x height x 4 bytes, rows top to bottom) in the layout of `format`: A8R8G8B8 and
// R8G8B8 store every pixel as it is (R8G8B8 drops alpha); P8 stores the index of each pixel's
// colour in `palette`, the nearest colour where the palette lacks it; DXT1/3/5 are
// block-compressed (edge blocks of a size not a multiple of 4 repeat the edge pixels). The
// decoding of the result gives the same pixels for A8R8G8B8, for R8G8B8 when the image is
// opaque and for P8 when every colour is in the palette. Fails (Other) for another format, a
// P8 without a palette (or with an empty one), or a pixel count that disagrees with the size.
Result<Bytes> encode_texture_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                    SurfacePixelFormat format, const Palette* palette = nullptr);

// A texture of `rgba` in `format`, its other fields from `like` (id, the unknown word and, for
// P8, the palette id), the palette for P8 being that palette.
Result<Texture> build_texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                              SurfacePixelFormat format, const Texture& like, const Palette* palette = nullptr);

}  // namespace kestrine_dat
