// The sample world's geometry: a textured box and a smaller part as graphics objects, their
// degrade table, an environment holding one room, and two interior cells built from it.
#include <array>
#include <cmath>

#include "kestrine_dat/file_type/degrade_info.hpp"
#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/environment.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;

constexpr std::uint32_t DEGRADE_ID = 0x11000001;
constexpr std::uint32_t ENVIRONMENT_ID = 0x0D000001;
constexpr std::uint32_t FIRST_CELL = 0xA9B40100;
constexpr std::uint32_t SECOND_CELL = 0xA9B40101;

// One quad of a box: four vertices with one texture coordinate pair each, sharing a normal.
struct Face {
  Vector3 normal;
  std::array<Vector3, 4> corners;
};

// The six faces of an axis-aligned box of half-size (hx, hy, hz); `inward` turns the normals
// towards the centre, as the walls of a room see them.
std::array<Face, 6> box_faces(float hx, float hy, float hz, bool inward) {
  std::array<Face, 6> faces{};
  const float s = inward ? -1.0f : 1.0f;
  faces[0] = {{s, 0, 0}, {{{hx, -hy, -hz}, {hx, hy, -hz}, {hx, hy, hz}, {hx, -hy, hz}}}};
  faces[1] = {{-s, 0, 0}, {{{-hx, hy, -hz}, {-hx, -hy, -hz}, {-hx, -hy, hz}, {-hx, hy, hz}}}};
  faces[2] = {{0, s, 0}, {{{hx, hy, -hz}, {-hx, hy, -hz}, {-hx, hy, hz}, {hx, hy, hz}}}};
  faces[3] = {{0, -s, 0}, {{{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {-hx, -hy, hz}}}};
  faces[4] = {{0, 0, s}, {{{-hx, -hy, hz}, {hx, -hy, hz}, {hx, hy, hz}, {-hx, hy, hz}}}};
  faces[5] = {{0, 0, -s}, {{{-hx, hy, -hz}, {hx, hy, -hz}, {hx, -hy, -hz}, {-hx, -hy, -hz}}}};
  return faces;
}

constexpr std::array<Vec2Duv, 4> QUAD_UVS = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};

// Adds the quad's vertices under ids first..first+3 and returns its polygon: textured on the
// positive side with `surface`, or, for `physics`, without texture coordinates.
Polygon add_quad(CVertexArray& va, std::uint16_t first, const Face& f, std::int16_t surface, bool physics) {
  Polygon p;
  p.num_vertices = 4;
  p.draw_flags = physics ? Polygon::NO_POS_UVS : 0;
  p.side_mode = 0;
  p.pos_surface = surface;
  p.neg_surface = -1;
  for (std::uint16_t i = 0; i < 4; ++i) {
    const auto id = static_cast<std::uint16_t>(first + i);
    if (!va.vertices.contains(id)) va.vertices[id] = SWVertex{1, f.corners[i], f.normal, {QUAD_UVS[i]}};
    p.vertex_ids.push_back(static_cast<std::int16_t>(id));
    if (!physics) p.pos_uv_indices.push_back(0);
  }
  return p;
}

Sphere bounding(float hx, float hy, float hz) { return {{0, 0, 0}, std::sqrt(hx * hx + hy * hy + hz * hz)}; }

BspNode drawing_leaf(std::uint32_t index) {
  BspLeaf leaf;
  leaf.leaf_index = index;
  return leaf;
}

BspNode physics_leaf(std::uint32_t index, Sphere sphere, std::vector<std::uint16_t> polygons) {
  BspLeaf leaf;
  leaf.leaf_index = index;
  leaf.solid = 1;
  leaf.sphere = sphere;
  leaf.polygons = std::move(polygons);
  return leaf;
}

InternalNode split_x(float d, const char* code) {
  InternalNode n;
  n.node_type = InternalNode::code(code);
  n.splitting_plane = Plane{{1, 0, 0}, d};
  return n;
}

// A box of half-size h: drawing faces 0..5 painted alternately with the two surfaces, the same
// faces as collision polygons, a physics tree split at x = 0 and a drawing tree that splits at
// x = 0 and then at each x face.
GfxObj box_object(std::uint32_t id, float h, bool with_physics) {
  GfxObj g;
  g.id = id;
  g.surfaces = {0x08000001, 0x08000002};
  const auto faces = box_faces(h, h, h, false);
  for (std::uint16_t f = 0; f < 6; ++f) {
    g.drawing_polygons[f] = add_quad(g.vertex_array, static_cast<std::uint16_t>(4 * f), faces[f],
                                     static_cast<std::int16_t>(f % 2), false);
    if (with_physics) {
      g.physics_polygons[f] =
          add_quad(g.vertex_array, static_cast<std::uint16_t>(4 * f), faces[f], static_cast<std::int16_t>(f % 2), true);
    }
  }
  const auto sphere = bounding(h, h, h);
  if (with_physics) {
    auto root = split_x(0, "BPIN");
    root.pos = physics_leaf(0, {{h / 2, 0, 0}, sphere.radius / 2 + h / 2}, {0, 2, 3, 4, 5});
    root.neg = physics_leaf(1, {{-h / 2, 0, 0}, sphere.radius / 2 + h / 2}, {1, 2, 3, 4, 5});
    root.sphere = sphere;
    g.physics_bsp = BspNode(std::move(root));
  }
  auto right = split_x(-h, "BPnn");
  right.pos = drawing_leaf(0);
  right.sphere = Sphere{{h, 0, 0}, h * std::sqrt(2.0f)};
  right.polygons = {0};
  auto left = split_x(h, "BPnn");
  left.splitting_plane = Plane{{-1, 0, 0}, -h};
  left.pos = drawing_leaf(1);
  left.sphere = Sphere{{-h, 0, 0}, h * std::sqrt(2.0f)};
  left.polygons = {1};
  auto root = split_x(0, "BPIN");
  root.pos = BspNode(std::move(right));
  root.neg = BspNode(std::move(left));
  root.sphere = sphere;
  root.polygons = {2, 3, 4, 5};
  g.drawing_bsp = BspNode(std::move(root));
  return g;
}

// A room 8 x 8 x 3 seen from inside, with a doorway in its +x wall: walls 0..5 and the portal
// polygon 6. The cell tree and the drawing tree split at the doorway's plane.
CellStruct room() {
  constexpr float hx = 4, hy = 4, hz = 1.5f;
  CellStruct c;
  const auto walls = box_faces(hx, hy, hz, true);
  for (std::uint16_t f = 0; f < 6; ++f) {
    c.polygons[f] = add_quad(c.vertex_array, static_cast<std::uint16_t>(4 * f), walls[f],
                             static_cast<std::int16_t>(f % 2), false);
    c.physics_polygons[f] =
        add_quad(c.vertex_array, static_cast<std::uint16_t>(4 * f), walls[f], static_cast<std::int16_t>(f % 2), true);
  }
  const Face door{{-1, 0, 0}, {{{hx, -0.75f, -hz}, {hx, 0.75f, -hz}, {hx, 0.75f, 0.75f}, {hx, -0.75f, 0.75f}}}};
  c.polygons[6] = add_quad(c.vertex_array, 24, door, 0, false);
  c.portals = {6};

  const Plane doorway{{1, 0, 0}, -hx};
  BspPortal cell;
  cell.splitting_plane = doorway;
  cell.pos = drawing_leaf(1);
  cell.neg = drawing_leaf(0);
  c.cell_bsp = BspNode(std::move(cell));

  auto physics = split_x(0, "BPIN");
  const auto sphere = bounding(hx, hy, hz);
  physics.pos = physics_leaf(0, sphere, {0, 2, 3, 4, 5});
  physics.neg = physics_leaf(1, sphere, {1, 2, 3, 4, 5});
  physics.sphere = sphere;
  c.physics_bsp = BspNode(std::move(physics));

  BspPortal drawing;
  drawing.splitting_plane = doorway;
  drawing.pos = drawing_leaf(1);
  drawing.neg = drawing_leaf(0);
  drawing.sphere = sphere;
  drawing.polygons = {0, 1, 2, 3, 4, 5};
  drawing.portals = {PortalPoly{0, 6}};
  c.drawing_bsp = BspNode(std::move(drawing));
  return c;
}

Frame at(float x, float y, float z) { return Frame{{x, y, z}, {1, 0, 0, 0}}; }

// Two rooms side by side, joined through their doorways.
EnvCell interior_cell(std::uint32_t id, std::uint32_t neighbour, float x) {
  EnvCell c;
  c.id = id;
  c.cell_id = id;
  c.surfaces = {0x0001, 0x0002};  // surfaces 0x08000001 and 0x08000002
  c.environment_id = static_cast<std::uint16_t>(ENVIRONMENT_ID & 0xFFFF);
  c.cell_structure = 0;
  c.position = at(x, 96, 12);
  c.cell_portals = {CellPortal{0, 6, static_cast<std::uint16_t>(neighbour & 0xFFFF), 0}};
  c.cell_refs = {static_cast<std::uint16_t>(neighbour & 0xFFFF)};
  return c;
}


}  // namespace

Result<void> add_geometry(SampleWorld& w) {
  auto box = box_object(kBox, 0.5f, true);
  box.trailer_id = DEGRADE_ID;  // the box names its degrade table
  if (auto r = put_record(w.portal, kBox, box); !r) return r;
  if (auto r = put_record(w.portal, kSmallPart, box_object(kSmallPart, 0.25f, false)); !r) return r;

  GfxObjDegradeInfo degrades;
  degrades.id = DEGRADE_ID;
  degrades.degrades = {GfxObjInfo{kBox, 1, 0, 25, 50}, GfxObjInfo{kSmallPart, 1, 25, 50, 100}};
  degrades.num_degrades = static_cast<std::uint32_t>(degrades.degrades.size());
  if (auto r = put_record(w.portal, DEGRADE_ID, degrades); !r) return r;

  Environment env;
  env.id = ENVIRONMENT_ID;
  env.cells[0] = room();
  if (auto r = put_record(w.portal, ENVIRONMENT_ID, env); !r) return r;

  auto first = interior_cell(FIRST_CELL, SECOND_CELL, 100);
  first.flags = EnvCellFlags::HAS_STATIC_OBJS;
  first.static_objects = {Stab{kSetup, at(101, 96, 12)}};
  if (auto r = put_record(w.cell, FIRST_CELL, first); !r) return r;
  auto second = interior_cell(SECOND_CELL, FIRST_CELL, 108);
  second.flags = EnvCellFlags::SEEN_OUTSIDE | EnvCellFlags::HAS_RESTRICTION_OBJ;
  second.restriction_obj = 0x7A9B4001;
  return put_record(w.cell, SECOND_CELL, second);
}

}  // namespace kestrine_sample
