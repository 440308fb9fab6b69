// Surface textures (portal ids 0x05xxxxxx): the texture files that make up a surface's image.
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

struct SurfaceTexture {
  FileId id = 0;
  std::uint32_t unknown_int = 0;
  std::uint8_t unknown_byte = 0;  // the count follows immediately, unaligned
  std::vector<FileId> textures;

  static constexpr std::string_view record_name = "SurfaceTexture";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &SurfaceTexture::id), field("unknown_int", &SurfaceTexture::unknown_int),
                      field("unknown_byte", &SurfaceTexture::unknown_byte),
                      field<U32CountList<>>("textures", &SurfaceTexture::textures)};
  }
  static kestrine_common::bin::BinResult<SurfaceTexture> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
