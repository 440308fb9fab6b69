// Graphics objects as triangle meshes, one per surface, ready for any 3D file format: the
// drawing polygons become triangle fans, and each vertex of a face is taken with the texture
// coordinates that face names for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"

namespace kestrine_dat {

// The triangles one surface paints: positions, unit normals and texture coordinates, three
// floats (two for coordinates) per vertex, and three indices per triangle.
struct SurfaceMesh {
  std::uint16_t surface_index = 0;  // into the object's surface list
  std::uint32_t surface_id = 0;
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<std::uint32_t> indices;

  [[nodiscard]] std::size_t vertex_count() const { return positions.size() / 3; }
  [[nodiscard]] std::size_t triangle_count() const { return indices.size() / 3; }
};

// The meshes of one object, in ascending order of surface index; surfaces no face paints are
// left out.
struct ObjectMesh {
  std::uint32_t id = 0;
  std::vector<SurfaceMesh> surfaces;
};

// Builds the meshes of the object's drawing polygons. Every face is drawn on its positive side
// with its positive surface; a face whose side mode says both sides are drawn (2) and that
// names a negative surface is drawn again, reversed, with that surface, its negative texture
// coordinate indices and inverted normals. A face of fewer than three vertices draws nothing.
// A vertex is shared by the triangles of one surface and side that take it with the same
// texture coordinates. Fails, naming the object and the face, on a vertex the pool lacks, a
// surface index beyond the surface list, a texture coordinate index beyond the vertex's list,
// or a position or texture coordinate that is not finite. A normal of length zero (or not
// finite) is replaced by the face's own normal.
Result<ObjectMesh> build_mesh(const GfxObj& object);

// The placement a setup model shows when nothing animates it: its resting pose, key 0; a model
// without one takes its lowest key; none for a model without placements.
inline constexpr std::int32_t DEFAULT_PLACEMENT = 0;

// A part of a setup model as the model shows at rest: its graphics object and, when the pose
// places it, its translation and its rotation (a unit quaternion, x, y, z, w) in the model's
// axes (z up). A part the pose does not reach (or a model without placements) sits at the
// model's origin unturned.
struct SetupPart {
  std::uint32_t gfx_obj_id = 0;
  std::optional<std::array<float, 3>> translation;
  std::optional<std::array<float, 4>> rotation;
};
struct SetupParts {
  std::optional<std::int32_t> placement;  // the key of the pose shown
  std::vector<SetupPart> parts;           // in the model's order
};
// Fails, naming the model and the part, when a placement is not a finite translation and a
// rotation of non-zero finite length.
Result<SetupParts> setup_parts_at_rest(const SetupModel& model);

}  // namespace kestrine_dat
