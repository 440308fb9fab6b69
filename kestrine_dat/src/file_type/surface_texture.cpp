/*
 * Parses a SurfaceTexture from a byte span, passing on the shared unpacker's result unchanged.
 */
#include "kestrine_dat/file_type/surface_texture.hpp"

namespace kestrine_dat {

kestrine_common::bin::BinResult<SurfaceTexture> SurfaceTexture::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<SurfaceTexture>(bytes);
}

}  // namespace kestrine_dat
