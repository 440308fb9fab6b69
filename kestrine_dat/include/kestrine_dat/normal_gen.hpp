// Normal and height maps derived from a texture's brightness: a tangent-space normal map packed
// into RGB bytes and an 8-bit height map, from an RGBA8 image. Single-precision arithmetic in a
// fixed order, so outputs are reproducible bit for bit on every build.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine_dat {

// Images whose width or height is at most this are smoothed before their gradients are taken.
inline constexpr std::uint32_t NORMAL_GEN_BLUR_LIMIT = 64;

// The 1 2 1 / 2 4 2 / 1 2 1 kernel over a row-major plane, reads clamped at the borders. Returns
// a plane of width * height values; empty when `plane` holds fewer than that.
std::vector<float> gaussian_blur_3x3(std::span<const float> plane, std::uint32_t width, std::uint32_t height);

// RGB bytes per pixel, row-major: (128, 128, 255) where the image is flat, R below 128 where
// brightness rises to the right. Empty when the image has no pixels or `rgba` holds fewer than
// width * height * 4 bytes.
std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength);

// One byte per pixel, row-major, the lowest point 0 and the highest 255 (rows integrated from the
// left). Empty when the image has no pixels, too few bytes, or no relief.
std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength);

}  // namespace kestrine_dat
