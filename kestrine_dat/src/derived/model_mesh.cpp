/*
 * Turns a graphics object's polygons into triangle meshes, one per surface used, and works out
 * where the parts of a setup model stand at rest. build_mesh feeds each drawing polygon to one
 * Builder, which checks it, adds its vertices to the mesh of the painted surface and cuts it into
 * triangles; vertices already added are found again through a map the whole object shares. The
 * first bad polygon ends the build with an error and the partial meshes are dropped.
 * setup_parts_at_rest is independent of this and reads only the model's placements.
 */
#include "kestrine_dat/derived/model_mesh.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace kestrine_dat {

namespace {

using Vec = std::array<double, 3>;

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit vector along v, or nothing when v has no direction.
std::optional<Vec> unit(const Vec& v) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The finiteness test is needed on its own, because a NaN length would pass the comparison with
  // 1e-12.
  if (!std::isfinite(len) || len < 1e-12) return std::nullopt;
  return Vec{v[0] / len, v[1] / len, v[2] / len};
}

// A face's normal by Newell's method (sound for any planar polygon, convex or not), or +z for a
// face without area.
Vec face_normal(const std::vector<const SWVertex*>& corners) {
  // The sum is twice the area along the normal, and the modulo closes the outline. For the square
  // (0,0), (1,0), (1,1), (0,1) at z = 0 only the third edge adds to z, (1 - 0) * (1 + 1) = 2, and
  // the unit vector is +z. Widening before subtracting keeps float rounding out of small faces.
  Vec n{0, 0, 0};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const auto& a = corners[i]->origin;
    const auto& b = corners[(i + 1) % corners.size()]->origin;
    n[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
    n[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
    n[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
  }
  return unit(n).value_or(Vec{0, 0, 1});
}

// One side of a face to draw.
struct Side {
  // Signed as in the polygon; add_face rejects negative values before using it as an index.
  std::int16_t surface;
  const decltype(Polygon::pos_uv_indices)* uv_indices;  // empty when the face stores none for this side
  bool negative;
  const char* name;
};

// Lives for one object. The references and pointers it takes into the object and into meshes stay
// valid because the object is const and map nodes do not move on insertion.
struct Builder {
  const GfxObj& object;
  std::map<std::uint16_t, SurfaceMesh> meshes;
  // Vertex of a mesh by (surface, negative side, vertex id, texture coordinate index).
  std::map<std::tuple<std::uint16_t, bool, std::uint16_t, std::uint8_t>, std::uint32_t> shared;

  DatError fault(std::uint16_t polygon, const std::string& what) const {
    return DatError(DatError::Other{fmt::format("gfx_obj 0x{:08X}, drawing polygon {}: {}", object.id, polygon, what)});
  }

  Result<void> add_face(std::uint16_t polygon_id, const Polygon& p) {
    const auto& pool = object.vertex_array.vertices;
    std::vector<const SWVertex*> corners;
    corners.reserve(p.vertex_ids.size());
    for (const auto id : p.vertex_ids) {
      // The sign is tested before the cast, since -1 would otherwise become 65535 and might match
      // a real vertex.
      const auto it = id < 0 ? pool.end() : pool.find(static_cast<std::uint16_t>(id));
      if (it == pool.end()) {
        return std::unexpected(fault(polygon_id, fmt::format("vertex {} is not in the object's vertex pool", id)));
      }
      if (!finite(it->second.origin)) {
        return std::unexpected(fault(polygon_id, fmt::format("vertex {} has a position that is not finite", id)));
      }
      corners.push_back(&it->second);
    }
    // A polygon with fewer than three corners draws nothing and is not an error, though its
    // vertices have been checked by now and its surfaces are not.
    if (corners.size() < 3) return {};
    const Vec flat = face_normal(corners);

    // The positive side is always drawn, so a surface number below zero there is an error. The
    // negative side is left out quietly when it has no surface.
    std::vector<Side> sides{{p.pos_surface, &p.pos_uv_indices, false, "positive"}};
    if (p.side_mode == Polygon::SIDE_MODE_BOTH && p.neg_surface >= 0) {
      sides.push_back({p.neg_surface, &p.neg_uv_indices, true, "negative"});
    }
    for (const auto& side : sides) {
      if (side.surface < 0 || static_cast<std::size_t>(side.surface) >= object.surfaces.size()) {
        return std::unexpected(fault(polygon_id, fmt::format("its {} side paints surface {}, but the object lists {} "
                                                             "surfaces",
                                                             side.name, side.surface, object.surfaces.size())));
      }
      const auto surface = static_cast<std::uint16_t>(side.surface);
      auto& mesh = meshes[surface];
      mesh.surface_index = surface;
      mesh.surface_id = object.surfaces[surface];
      std::vector<std::uint32_t> at(corners.size());
      for (std::size_t k = 0; k < corners.size(); ++k) {
        const auto& v = *corners[k];
        const auto vertex_id = static_cast<std::uint16_t>(p.vertex_ids[k]);
        // Without stored indices a face takes each vertex's first coordinate pair.
        const std::uint8_t uv = k < side.uv_indices->size() ? (*side.uv_indices)[k] : 0;
        // Applies only when the side stores indices. A list shorter than the face gives index 0 to
        // the remaining corners, and that index is checked too; with no list at all, a vertex
        // without coordinates gets the default pair further down.
        if (!side.uv_indices->empty() && uv >= v.uvs.size()) {
          return std::unexpected(fault(polygon_id, fmt::format("its {} side takes texture coordinates {} of vertex {}, "
                                                               "which has {}",
                                                               side.name, uv, vertex_id, v.uvs.size())));
        }
        // The surface is in the key because indices count within one mesh, and the side because
        // its normals point the other way. One vertex used with two coordinate pairs becomes two
        // mesh vertices.
        const auto key = std::tuple{surface, side.negative, vertex_id, uv};
        if (const auto found = shared.find(key); found != shared.end()) {
          at[k] = found->second;
          continue;
        }
        const auto coords = uv < v.uvs.size() ? v.uvs[uv] : kestrine_dat::Vec2Duv{};
        if (!std::isfinite(coords.u) || !std::isfinite(coords.v)) {
          return std::unexpected(
              fault(polygon_id, fmt::format("vertex {} has texture coordinates that are not finite", vertex_id)));
        }
        // A stored normal without direction is replaced by the face's own. Later faces that find
        // this vertex through the key reuse that normal, even if they lie in another plane.
        Vec n = unit({v.normal.x, v.normal.y, v.normal.z}).value_or(flat);
        if (side.negative) n = {-n[0], -n[1], -n[2]};
        // Taken before the insertions below, when the count equals the index the new vertex will
        // get. Positions, normals and uvs must grow together by 3, 3 and 2 values.
        at[k] = static_cast<std::uint32_t>(mesh.vertex_count());
        shared.emplace(key, at[k]);
        mesh.positions.insert(mesh.positions.end(), {v.origin.x, v.origin.y, v.origin.z});
        for (const double c : n) mesh.normals.push_back(static_cast<float>(c) + 0.0f);  // + 0 keeps -0 out
        mesh.uvs.insert(mesh.uvs.end(), {coords.u, coords.v});
      }
      // A fan from the first vertex; the negative side is wound the other way round.
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        if (side.negative) {
          mesh.indices.insert(mesh.indices.end(), {at[0], at[k + 1], at[k]});
        } else {
          mesh.indices.insert(mesh.indices.end(), {at[0], at[k], at[k + 1]});
        }
      }
    }
    return {};
  }
};

}  // namespace

Result<ObjectMesh> build_mesh(const GfxObj& object) {
  Builder b{object, {}, {}};
  for (const auto& [id, polygon] : object.drawing_polygons) {
    if (auto r = b.add_face(id, polygon); !r) return std::unexpected(std::move(r.error()));
  }
  ObjectMesh out{object.id, {}};
  // The map yields surfaces in ascending index order, and those no polygon paints are absent. A
  // position in this list is thus not a surface index.
  for (auto& [index, mesh] : b.meshes) out.surfaces.push_back(std::move(mesh));
  return out;
}

Result<SetupParts> setup_parts_at_rest(const SetupModel& model) {
  SetupParts out;
  const AnimationFrame* pose = nullptr;
  if (!model.placements.empty()) {
    auto it = model.placements.find(DEFAULT_PLACEMENT);
    // Falls back to the first placement stored. With no placements at all pose stays null, and
    // every part is returned without translation or rotation.
    if (it == model.placements.end()) it = model.placements.begin();
    out.placement = it->first;
    pose = &it->second.animation_frame;
  }
  out.parts.reserve(model.parts.size());
  for (std::size_t i = 0; i < model.parts.size(); ++i) {
    SetupPart part{model.parts[i], std::nullopt, std::nullopt};
    // A pose may have fewer frames than the model has parts: with 5 parts and 3 frames, parts 3
    // and 4 keep both fields empty.
    if (pose != nullptr && i < pose->frames.size()) {
      const auto& f = pose->frames[i];
      const auto& q = f.orientation;
      // Squaring in double keeps large float components from overflowing, and one test of len then
      // covers all four of them.
      const double len = std::sqrt(static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                                   static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z);
      if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y) || !std::isfinite(f.origin.z) ||
          !std::isfinite(len) || len < 1e-6) {
        return std::unexpected(DatError(DatError::Other{fmt::format(
            "setup_model 0x{:08X}: the default placement of part {} is not a finite translation and rotation",
            model.id, i)}));
      }
      part.translation = std::array<float, 3>{f.origin.x, f.origin.y, f.origin.z};
      // Scaled to unit length and stored as x, y, z, w: a quaternion with w = 2 and the rest 0
      // becomes 0, 0, 0, 1. The length test above rules out dividing by zero.
      part.rotation = std::array<float, 4>{static_cast<float>(q.x / len), static_cast<float>(q.y / len),
                                           static_cast<float>(q.z / len), static_cast<float>(q.w / len)};
    }
    out.parts.push_back(part);
  }
  return out;
}

}  // namespace kestrine_dat
