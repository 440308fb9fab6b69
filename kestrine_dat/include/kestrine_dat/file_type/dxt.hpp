// Block-compressed (DXT1, DXT3, DXT5) images to RGBA8.
//
// Each decoder returns width * height * 4 bytes, rows top to bottom, bytes R, G, B, A. Blocks
// of 4 x 4 texels are read in row-major block order; decoding stops before the first block
// that does not lie wholly within `data`, leaving the rest of the image transparent black.
// Texels of edge blocks that fall outside the image are dropped. The decoders never fail.
//
// The output is allocated at the size asked for: callers holding dimensions from untrusted
// input bound them first (Texture::to_rgba8 decodes a payload that lacks blocks only within
// the bounds Texture sets on partial images). When width * height * 4 cannot be represented in memory
// at all, the result is empty.
//
// On x86-64 the decoders use SSE2, a row of four texels per register; elsewhere they decode
// a texel at a time. Both give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine_dat {

std::vector<std::uint8_t> decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height);
std::vector<std::uint8_t> decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height);
std::vector<std::uint8_t> decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width,
                                          std::uint32_t height);

// Bytes of one compressed block: 8 for DXT1, 16 for DXT3 and DXT5.
inline constexpr std::uint64_t DXT1_BLOCK_BYTES = 8;
inline constexpr std::uint64_t DXT35_BLOCK_BYTES = 16;

}  // namespace kestrine_dat
