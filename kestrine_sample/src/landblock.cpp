// The sample world's outdoor terrain: a 5 x 5 block of landblocks around (0xA9, 0xB4).
#include <cmath>

#include "kestrine_dat/landblock.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

}  // namespace

Result<void> add_landblocks(SampleWorld& world) {
  for (std::uint32_t x = 0xA7; x <= 0xAB; ++x) {
    for (std::uint32_t y = 0xB2; y <= 0xB6; ++y) {
      kestrine_dat::CellLandblock lb;
      lb.id = (x << 24) | (y << 16) | 0xFFFF;
      for (std::size_t i = 0; i < lb.POINTS; ++i) {
        // Rolling hills across block borders: height from world coordinates.
        const double wx = static_cast<double>(x * 8 + i / 9);
        const double wy = static_cast<double>(y * 8 + i % 9);
        lb.height[i] = static_cast<std::uint8_t>(40 + 20 * std::sin(wx * 0.3) + 15 * std::cos(wy * 0.25));
        // Mostly grass, some dirt, by world position too: neighbours agree on the points they
        // share, as the game's landblocks do, so their seamless terrain joins.
        const std::uint16_t type = (x * 8 + i / 9 + y * 8 + i % 9) % 7 == 0 ? 2 : 1;
        const std::uint16_t road = (i / 9 == 4) ? 1 : 0;  // a road along the middle
        lb.terrain[i] = static_cast<std::uint16_t>(road | (type << 2));
      }
      if (auto r = put_record(world.cell, lb.id, lb); !r) return r;
    }
  }
  return {};
}

}  // namespace kestrine_sample
