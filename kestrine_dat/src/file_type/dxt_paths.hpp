// The two implementations behind decompress_dxt1/3/5: a portable one that decodes a texel at a
// time, and one with 128-bit vector instructions where the target has them (SSE2, the x86-64
// baseline). Both give the same bytes; the public decoders use the vector one when it exists.
// Exposed so that tests can hold the two against each other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrine_dat::dxt_paths {

enum class Codec : std::uint8_t { Dxt1, Dxt3, Dxt5 };

// Whether this build has the vector implementation (otherwise `vector` is the portable one).
bool has_vector();

std::vector<std::uint8_t> portable(Codec codec, std::span<const std::uint8_t> data, std::uint32_t width,
                                   std::uint32_t height);
std::vector<std::uint8_t> vector(Codec codec, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace kestrine_dat::dxt_paths
