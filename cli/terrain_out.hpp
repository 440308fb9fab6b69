// The command's forms of a subdivided terrain mesh: JSON, glTF (binary or JSON) and a 16-bit
// height map. `terrain` writes them and `serve` answers with the glTF binary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrine_dat/terrain_subdiv.hpp"
#include "registry.hpp"

namespace kestrine_cli {

Json mesh_json(const kestrine_dat::SubdividedLandblock& m);

// glTF 2.0, y up: the terrain's (x east, y north, z up) becomes (x, z, -y), each triangle wound
// counter-clockwise seen from above. `origin_m` is the world position of the mesh's (0, 0).
struct TerrainGltfInfo {
  std::string name;     // of the mesh and its node
  Json extras;          // the node's application data
};
Result<Bytes> terrain_glb(const kestrine_dat::SubdividedLandblock& m, const TerrainGltfInfo& info);
Result<Bytes> terrain_gltf_json(const kestrine_dat::SubdividedLandblock& m, const TerrainGltfInfo& info);

// A 16-bit grey PNG of a grid of columns x rows vertices (x east to the right, north up): the
// range's low end 0 and its high end 65535, heights outside it clipped (counted in `clipped`).
// Without a range, the mesh's own lowest and highest heights. The range is stored in a tEXt
// chunk, keyword "height_range_m", as "MIN:MAX" in metres.
struct HeightRange {
  double min = 0;
  double max = 0;
};
Result<Bytes> height_png(const kestrine_dat::SubdividedLandblock& m, std::uint32_t columns, std::uint32_t rows,
                         std::optional<HeightRange> range, std::size_t* clipped = nullptr);
inline constexpr const char* HEIGHT_RANGE_KEYWORD = "height_range_m";

}  // namespace kestrine_cli
