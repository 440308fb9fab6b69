// Random valid geometry records for round-trip tests: counts agree with the lists, ids are
// ascending and unique, so packing and unpacking must reproduce the bytes exactly.
#pragma once

#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/environment.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"
#include "record_checks.hpp"

namespace kestrine_test {

// The braces fix the order of the three draws, so a seed gives the same vector each time.
// Components can be NaN, so compare packed bytes rather than values.
inline kestrine_dat::Vector3 random_vector(Rng& rng) { return {rng.any_float(), rng.any_float(), rng.any_float()}; }

inline kestrine_dat::SWVertex random_vertex(Rng& rng) {
  kestrine_dat::SWVertex v;
  // Drawn first because it sets how many pairs the loop below adds, 0 to 3.
  v.num_uvs = rng.integer<std::uint16_t>(0, 3);
  v.origin = random_vector(rng);
  v.normal = random_vector(rng);
  for (int i = 0; i < v.num_uvs; ++i) v.uvs.push_back({rng.any_float(), rng.any_float()});
  return v;
}

inline kestrine_dat::CVertexArray random_vertex_array(Rng& rng, std::size_t max_vertices = 12) {
  kestrine_dat::CVertexArray a;
  // Type 1 carries bodies; any other type must be held empty to round-trip.
  a.vertex_type = rng.chance(0.9) ? 1 : rng.integer<std::uint32_t>(2, 9);
  // The other types, about one array in ten, leave here with no vertices.
  if (a.vertex_type != 1) return a;
  for (auto id : rng.ascending_ids(rng.integer<std::size_t>(0, max_vertices))) a.vertices[id] = random_vertex(rng);
  return a;
}

// The vertex ids run from -1 to 40 without regard to any vertex array, so these polygons suit
// round trips but not code that looks their vertices up.
inline kestrine_dat::Polygon random_polygon(Rng& rng) {
  kestrine_dat::Polygon p;
  p.num_vertices = rng.integer<std::uint8_t>(0, 8);
  p.draw_flags = rng.any<std::uint8_t>();
  p.side_mode = rng.chance(0.5) ? 2 : rng.any<std::int32_t>();
  p.pos_surface = rng.any<std::int16_t>();
  p.neg_surface = rng.any<std::int16_t>();
  for (int i = 0; i < p.num_vertices; ++i) p.vertex_ids.push_back(rng.integer<std::int16_t>(-1, 40));
  // Asked only once the flags, side mode and surfaces are set, since the answer comes from the
  // polygon itself. A stored list has one index per vertex; otherwise it stays empty.
  if (p.stores_pos_uvs()) {
    for (int i = 0; i < p.num_vertices; ++i) p.pos_uv_indices.push_back(rng.any<std::uint8_t>());
  }
  if (p.stores_neg_uvs()) {
    for (int i = 0; i < p.num_vertices; ++i) p.neg_uv_indices.push_back(rng.any<std::uint8_t>());
  }
  return p;
}

inline kestrine_dat::PolygonMap random_polygons(Rng& rng, std::size_t max_polygons = 10) {
  kestrine_dat::PolygonMap m;
  // The ids are distinct, so no polygon overwrites another and the map holds as many as were
  // drawn, 0 to 10 by default.
  for (auto id : rng.ascending_ids(rng.integer<std::size_t>(0, max_polygons))) m[id] = random_polygon(rng);
  return m;
}

inline kestrine_dat::Sphere random_sphere(Rng& rng) { return {random_vector(rng), rng.any_float()}; }

// Unlike ascending_ids, these values come in any order and may repeat, and the list may be empty.
inline std::vector<std::uint16_t> random_ids(Rng& rng, std::size_t max) {
  std::vector<std::uint16_t> ids(rng.integer<std::size_t>(0, max));
  for (auto& id : ids) id = rng.any<std::uint16_t>();
  return ids;
}

// A tree whose parts are exactly those the kind stores, so it reads back as generated.
inline kestrine_dat::BspNode random_bsp(Rng& rng, kestrine_dat::BspTreeKind kind, int depth = 0) {
  using namespace kestrine_dat;
  const bool physics = kind == BspTreeKind::Physics;
  const bool drawing = kind == BspTreeKind::Drawing;
  // 0 makes a leaf, 1 a portal and 2 to 4 an internal node, so three nodes in five are internal
  // until depth 4 forces a leaf. That ends the recursion: a tree has at most five levels, or 1 + 2
  // + 4 + 8 + 16 = 31 nodes.
  const int pick = depth >= 4 ? 0 : rng.integer<int>(0, 4);
  if (pick == 0) {
    BspLeaf leaf;
    leaf.leaf_index = rng.any<std::uint32_t>();
    if (physics) {
      leaf.solid = rng.any<std::uint32_t>();
      leaf.sphere = random_sphere(rng);
      leaf.polygons = random_ids(rng, 5);
    }
    return leaf;
  }
  if (pick == 1) {
    BspPortal p;
    p.splitting_plane = {random_vector(rng), rng.any_float()};
    // A portal gets both children whatever the kind; only the sphere and the two lists below
    // depend on it.
    p.pos = random_bsp(rng, kind, depth + 1);
    p.neg = random_bsp(rng, kind, depth + 1);
    if (drawing) {
      p.sphere = random_sphere(rng);
      p.polygons = random_ids(rng, 4);
      for (int i = rng.integer<int>(0, 3); i > 0; --i) p.portals.push_back({rng.any<std::uint16_t>(), rng.any<std::uint16_t>()});
    }
    return p;
  }
  // Each code spells out which children the node has; the last one matches no pattern and stands
  // for a node without children.
  static constexpr std::string_view codes[] = {"BPIN", "BPnN", "BPIn", "BPnn", "BpIN", "BpnN", "BpIn", "Bpnn", "XYZW"};
  const auto code = codes[rng.integer<std::size_t>(0, std::size(codes) - 1)];
  InternalNode n;
  n.node_type = InternalNode::code(code);
  n.splitting_plane = {random_vector(rng), rng.any_float()};
  // A capital P in second place gives a positive child and a capital N in last place a negative
  // one. BPnN therefore has both, BPIn only the positive, BpIN only the negative, and BpIn and
  // XYZW none.
  const bool any = code[2] == 'I' || code[2] == 'n';
  if (code[0] == 'B' && any && code[1] == 'P') n.pos = random_bsp(rng, kind, depth + 1);
  if (code[0] == 'B' && any && code[3] == 'N') n.neg = random_bsp(rng, kind, depth + 1);
  // Cell trees carry neither sphere nor polygons here, physics trees the sphere alone, and drawing
  // trees both.
  if (kind != BspTreeKind::Cell) n.sphere = random_sphere(rng);
  if (drawing) n.polygons = random_ids(rng, 5);
  return n;
}

// Flags other than the section bits are random; the sections follow what is held.
inline kestrine_dat::GfxObj random_gfx_obj(Rng& rng) {
  using namespace kestrine_dat;
  GfxObj g;
  // The top byte is fixed at 0x01 and the low 24 bits are random: a draw of 0x2A gives 0x0100002A.
  g.id = 0x01000000 | rng.integer<std::uint32_t>(0, 0xFFFFFF);
  // The three section bits start cleared and are set again below only together with their section,
  // so a random bit can't announce a part that isn't there.
  g.flags = rng.any<std::uint32_t>() & ~(GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_DRAWING | GfxObjFlags::HAS_TRAILER_ID);
  for (int i = rng.integer<int>(0, 3); i > 0; --i) g.surfaces.push_back(rng.any<std::uint32_t>());
  g.vertex_array = random_vertex_array(rng);
  if (rng.chance(0.7)) {
    g.flags |= GfxObjFlags::HAS_PHYSICS;
    g.physics_polygons = random_polygons(rng);
    g.physics_bsp = random_bsp(rng, BspTreeKind::Physics);
  }
  g.center_point = random_vector(rng);
  if (rng.chance(0.7)) {
    g.flags |= GfxObjFlags::HAS_DRAWING;
    g.drawing_polygons = random_polygons(rng);
    g.drawing_bsp = random_bsp(rng, BspTreeKind::Drawing);
  }
  if (rng.chance(0.3)) {
    g.flags |= GfxObjFlags::HAS_TRAILER_ID;
    g.trailer_id = rng.any<std::uint32_t>();
  }
  return g;
}

inline kestrine_dat::CellStruct random_cell_struct(Rng& rng) {
  using namespace kestrine_dat;
  CellStruct c;
  c.vertex_array = random_vertex_array(rng);
  c.polygons = random_polygons(rng);
  c.portals = random_ids(rng, 5);
  c.cell_bsp = random_bsp(rng, BspTreeKind::Cell);
  c.physics_polygons = random_polygons(rng);
  c.physics_bsp = random_bsp(rng, BspTreeKind::Physics);
  // The one optional part: about four structs in ten have no drawing tree.
  if (rng.chance(0.6)) c.drawing_bsp = random_bsp(rng, BspTreeKind::Drawing);
  return c;
}

inline kestrine_dat::Environment random_environment(Rng& rng) {
  kestrine_dat::Environment env;
  env.id = 0x0D000000 | rng.integer<std::uint32_t>(0, 0xFFFFFF);
  std::uint32_t key = rng.integer<std::uint32_t>(0, 2);
  // The key grows by at least 1 each round, so no cell replaces an earlier one. Starting at 2 with
  // a step of 5, for example, the keys are 2 and 7.
  for (int i = rng.integer<int>(0, 3); i > 0; --i, key += rng.integer<std::uint32_t>(1, 1000)) {
    env.cells[key] = random_cell_struct(rng);
  }
  return env;
}

// The four rotation values are arbitrary bit patterns, not a unit quaternion, so a frame is fit
// for storage tests but not for transforming points.
inline kestrine_dat::Frame random_frame(Rng& rng) {
  return {random_vector(rng), {rng.any_float(), rng.any_float(), rng.any_float(), rng.any_float()}};
}

// Flags agree with the optional parts held.
inline kestrine_dat::EnvCell random_env_cell(Rng& rng) {
  using namespace kestrine_dat;
  EnvCell c;
  c.id = rng.any<std::uint32_t>();
  // Cleared for the same reason as the section bits of random_gfx_obj: each is set below along
  // with its part.
  c.flags = rng.any<std::uint32_t>() & ~(EnvCellFlags::HAS_STATIC_OBJS | EnvCellFlags::HAS_RESTRICTION_OBJ);
  c.cell_id = rng.any<std::uint32_t>();
  c.surfaces = random_ids(rng, 7);
  c.environment_id = rng.any<std::uint16_t>();
  c.cell_structure = rng.any<std::uint16_t>();
  c.position = random_frame(rng);
  for (int i = rng.integer<int>(0, 4); i > 0; --i) {
    c.cell_portals.push_back({rng.any<std::uint16_t>(), rng.any<std::uint16_t>(), rng.any<std::uint16_t>(),
                              rng.any<std::uint16_t>()});
  }
  c.cell_refs = random_ids(rng, 6);
  if (rng.chance(0.5)) {
    c.flags |= EnvCellFlags::HAS_STATIC_OBJS;
    // May add nothing, which covers the flag being set over an empty list.
    for (int i = rng.integer<int>(0, 3); i > 0; --i) c.static_objects.push_back({rng.any<std::uint32_t>(), random_frame(rng)});
  }
  if (rng.chance(0.5)) {
    c.flags |= EnvCellFlags::HAS_RESTRICTION_OBJ;
    c.restriction_obj = rng.any<std::uint32_t>();
  }
  return c;
}

}  // namespace kestrine_test
