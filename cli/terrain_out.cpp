/*
 * Turns a subdivided terrain mesh into JSON, glTF or a height image. Both glTF writers share one
 * builder function, which converts axes and winding, then links accessors, material, mesh and node
 * through the indices the builder returns. The height image uses only the heights and treats the
 * vertices as a regular grid, while the JSON keeps the mesh's own axes and triangle order.
 */
#include "terrain_out.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gltf.hpp"
#include "image_out.hpp"
#include "json.hpp"

namespace kestrine_cli {

using kestrine_dat::SubdividedLandblock;

Json mesh_json(const SubdividedLandblock& m) {
  Json j = Json::object();
  j["positions"] = to_json(m.positions);
  j["normals"] = to_json(m.normals);
  // Codes are small integers per vertex, printed as lists (not as byte payloads).
  j["terrain_codes"] = Json(std::vector<int>(m.terrain_codes.begin(), m.terrain_codes.end()));
  j["road_codes"] = Json(std::vector<int>(m.road_codes.begin(), m.road_codes.end()));
  j["indices"] = m.indices;
  j["vertex_count"] = m.vertex_count;
  j["grid_size"] = m.grid_size;
  j["min_height"] = to_json(m.min_height);
  j["max_height"] = to_json(m.max_height);
  return j;
}

namespace {

gltf::Builder terrain_builder(const SubdividedLandblock& m, const TerrainGltfInfo& info) {
  std::vector<float> pos(m.positions.size());
  std::vector<float> nrm(m.normals.size());
  for (std::size_t v = 0; v < m.vertex_count; ++v) {
    for (auto [in, out] : {std::pair{&m.positions, &pos}, std::pair{&m.normals, &nrm}}) {
      (*out)[3 * v] = (*in)[3 * v];
      (*out)[3 * v + 1] = (*in)[3 * v + 2];
      (*out)[3 * v + 2] = -(*in)[3 * v + 1] + 0.0f;  // + 0 keeps -0 out of the file
    }
  }
  std::vector<std::uint32_t> idx(m.indices.size());
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    // The axis change above is a rotation and keeps the winding, so this swap is what reverses it:
    // a triangle (0, 1, 2) becomes (0, 2, 1).
    idx[t] = m.indices[t];
    idx[t + 1] = m.indices[t + 2];
    idx[t + 2] = m.indices[t + 1];
  }
  gltf::Builder b(gltf::ImageStorage::DataUris);
  const int p = b.add_floats(pos, "VEC3", true);
  const int n = b.add_floats(nrm, "VEC3");
  const int i = b.add_indices(idx);
  gltf::Material ground;
  ground.name = "ground";
  ground.base_color = {0.45f, 0.5f, 0.35f, 1.0f};
  const int mat = b.add_material(ground);
  const int mesh = b.add_mesh(info.name, {gltf::Primitive{{{"POSITION", p}, {"NORMAL", n}}, i, mat}});
  b.add_node(info.name, mesh, info.extras);
  return b;
}

}  // namespace

Result<Bytes> terrain_glb(const SubdividedLandblock& m, const TerrainGltfInfo& info) {
  auto out = terrain_builder(m, info).glb();
  // An empty buffer is how the builder's failure shows here, so it becomes an error instead of an
  // empty file.
  if (out.empty()) return std::unexpected(DatError(DatError::Other{"the mesh is too large for a glTF binary file"}));
  return out;
}

Result<Bytes> terrain_gltf_json(const SubdividedLandblock& m, const TerrainGltfInfo& info) {
  const auto text = terrain_builder(m, info).gltf_json();
  return Bytes(text.begin(), text.end());
}

Result<Bytes> height_png(const SubdividedLandblock& m, std::uint32_t columns, std::uint32_t rows,
                         std::optional<HeightRange> range, std::size_t* clipped) {
  const HeightRange r = range.value_or(HeightRange{m.min_height, m.max_height});
  const double span = r.max - r.min;
  // Widening columns first makes the product a size_t multiplication, not a 32-bit one that could
  // wrap.
  std::vector<std::uint16_t> px(std::size_t{columns} * rows, 0);
  std::size_t outside = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    for (std::size_t j = 0; j < rows; ++j) {
      // Vertices run south to north within a column, columns west to east, so the mesh must hold
      // at least columns * rows of them. With 9 rows, i = 2 and j = 3 give vertex 21, whose height
      // is float 65.
      const double z = m.positions[3 * (i * rows + j) + 2];
      // A flat mesh or an empty range has no span to divide by; every pixel is then 0 and none
      // counts as outside.
      const double t = span > 0 ? (z - r.min) / span : 0.0;
      if (t < 0.0 || t > 1.0) ++outside;
      // Image rows start at the top, so the northernmost j goes to row 0. A height halfway through
      // the range gives 32767.5, which rounds to 32768.
      px[(rows - 1 - j) * columns + i] = static_cast<std::uint16_t>(std::lround(std::clamp(t, 0.0, 1.0) * 65535.0));
    }
  }
  if (clipped != nullptr) *clipped = outside;
  auto png = encode_png(columns, rows, PngPixels::Grey16,
                        std::span(reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2));
  if (!png) return png;
  return with_png_text(std::move(*png), HEIGHT_RANGE_KEYWORD, fmt::format("{}:{}", r.min, r.max));
}

}  // namespace kestrine_cli
