// Graphics objects as triangle meshes, one per surface, ready for any 3D file format: the
// drawing polygons become triangle fans, and each vertex of a face is taken with the texture
// coordinates that face names for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"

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

}  // namespace kestrine_dat
