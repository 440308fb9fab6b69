// Textures decoded to RGBA8 pixels, a palettised one through the palette its header names,
// fetched from the same sources.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_cli {

struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  kestrine_dat::Bytes rgba;  // rows top to bottom, 4 bytes per pixel
  std::string format;        // the texture's pixel format, as the library names it
};

// Decodes the texture file `bytes` (the file `id` of namespace `ns`); errors name the texture.
kestrine_dat::Result<Rgba8Image> decode_texture(const kestrine_dat::ResourceSource& sources, const std::string& ns,
                                                std::uint32_t id, std::span<const std::uint8_t> bytes);

}  // namespace kestrine_cli
