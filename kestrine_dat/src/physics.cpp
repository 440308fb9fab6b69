#include "kestrine_dat/physics.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;

namespace {

using Ids = std::vector<std::uint16_t>;
using IdList = bin::VecU32<>;  // u32 count, then u16 ids

BinError too_deep(std::uint64_t pos) {
  return BinError::custom(pos, fmt::format("BSP tree deeper than {} levels", MAX_BSP_DEPTH));
}

BinResult<BspNode> read_node(Reader& r, BspTreeKind kind, std::size_t depth);

BinResult<void> read_sphere(Reader& r, std::optional<Sphere>& out) {
  auto s = bin::read<Sphere>(r);
  if (!s) [[unlikely]]
    return std::unexpected(std::move(s.error()));
  out = *s;
  return {};
}

BinResult<void> read_child(Reader& r, BspTreeKind kind, std::size_t depth, Box<BspNode>& out) {
  auto child = read_node(r, kind, depth);
  if (!child) [[unlikely]]
    return std::unexpected(std::move(child.error()));
  out = std::move(*child);
  return {};
}

BinResult<BspLeaf> read_leaf(Reader& r, BspTreeKind kind) {
  BspLeaf leaf;
  auto index = r.u32();
  if (!index) return std::unexpected(std::move(index.error()));
  leaf.leaf_index = *index;
  if (kind != BspTreeKind::Physics) return leaf;
  auto solid = r.u32();
  if (!solid) return std::unexpected(std::move(solid.error()));
  leaf.solid = *solid;
  if (auto res = read_sphere(r, leaf.sphere); !res) return std::unexpected(std::move(res.error()));
  if (auto res = IdList::read(r, leaf.polygons); !res) return std::unexpected(std::move(res.error()));
  return leaf;
}

// Which children an internal node's tag announces, in reading order pos then neg.
struct Children {
  bool pos = false;
  bool neg = false;
};
constexpr Children children_of(std::uint32_t tag) {
  switch (tag) {
    case 0x4250494E:  // BPIN
    case 0x42506E4E:  // BPnN
      return {true, true};
    case 0x4250496E:  // BPIn
    case 0x42506E6E:  // BPnn
      return {true, false};
    case 0x4270494E:  // BpIN
    case 0x42706E4E:  // BpnN
      return {false, true};
    default:
      return {};
  }
}

BinResult<InternalNode> read_internal(Reader& r, std::uint32_t tag, BspTreeKind kind, std::size_t depth) {
  InternalNode n;
  n.node_type = InternalNode::tag_of(tag);
  auto plane = bin::read<Plane>(r);
  if (!plane) return std::unexpected(std::move(plane.error()));
  n.splitting_plane = *plane;
  const auto children = children_of(tag);
  if (children.pos) {
    if (auto res = read_child(r, kind, depth + 1, n.pos); !res) return std::unexpected(std::move(res.error()));
  }
  if (children.neg) {
    if (auto res = read_child(r, kind, depth + 1, n.neg); !res) return std::unexpected(std::move(res.error()));
  }
  if (kind == BspTreeKind::Cell) return n;
  if (auto res = read_sphere(r, n.sphere); !res) return std::unexpected(std::move(res.error()));
  if (kind == BspTreeKind::Physics) return n;
  if (auto res = IdList::read(r, n.polygons); !res) return std::unexpected(std::move(res.error()));
  return n;
}

BinResult<BspPortal> read_portal(Reader& r, BspTreeKind kind, std::size_t depth) {
  BspPortal p;
  auto plane = bin::read<Plane>(r);
  if (!plane) return std::unexpected(std::move(plane.error()));
  p.splitting_plane = *plane;
  if (auto res = read_child(r, kind, depth + 1, p.pos); !res) return std::unexpected(std::move(res.error()));
  if (auto res = read_child(r, kind, depth + 1, p.neg); !res) return std::unexpected(std::move(res.error()));
  if (kind != BspTreeKind::Drawing) return p;
  if (auto res = read_sphere(r, p.sphere); !res) return std::unexpected(std::move(res.error()));
  auto num_polygons = r.u32();
  if (!num_polygons) return std::unexpected(std::move(num_polygons.error()));
  auto num_portals = r.u32();
  if (!num_portals) return std::unexpected(std::move(num_portals.error()));
  if (auto res = bin::read_n(r, *num_polygons, p.polygons); !res) return std::unexpected(std::move(res.error()));
  if (auto res = bin::read_n(r, *num_portals, p.portals); !res) return std::unexpected(std::move(res.error()));
  return p;
}

BinResult<BspNode> read_node(Reader& r, BspTreeKind kind, std::size_t depth) {
  const auto start = r.pos();
  if (depth > MAX_BSP_DEPTH) return std::unexpected(too_deep(start));
  auto tag = r.u32();
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (*tag == BspLeaf::TAG) {
    auto leaf = read_leaf(r, kind);
    if (!leaf) return std::unexpected(std::move(leaf.error()));
    return BspNode(std::move(*leaf));
  }
  if (*tag == BspPortal::TAG) {
    auto portal = read_portal(r, kind, depth);
    if (!portal) return std::unexpected(std::move(portal.error()));
    return BspNode(std::move(*portal));
  }
  auto internal = read_internal(r, *tag, kind, depth);
  if (!internal) return std::unexpected(std::move(internal.error()));
  return BspNode(std::move(*internal));
}

void write_sphere(Writer& w, const std::optional<Sphere>& s) {
  if (!s) {
    w.zeros(16);
    return;
  }
  (void)bin::write(w, *s);  // plain floats: cannot fail
}

void write_ids(Writer& w, const Ids& ids) {
  for (auto id : ids) w.u16(id);
}

BinResult<void> write_node(Writer& w, const BspNode& node, BspTreeKind kind, std::size_t depth);

BinResult<void> write_child(Writer& w, const Box<BspNode>& child, BspTreeKind kind, std::size_t depth,
                            std::string_view which) {
  if (!child) return std::unexpected(BinError::custom(w.pos(), fmt::format("BSP portal node without its {} child", which)));
  return write_node(w, *child, kind, depth);
}

BinResult<void> write_node(Writer& w, const BspNode& node, BspTreeKind kind, std::size_t depth) {
  if (depth > MAX_BSP_DEPTH) return std::unexpected(too_deep(w.pos()));
  if (const auto* leaf = std::get_if<BspLeaf>(&node.node)) {
    w.u32(BspLeaf::TAG);
    w.u32(leaf->leaf_index);
    if (kind != BspTreeKind::Physics) return {};
    w.u32(leaf->solid);
    write_sphere(w, leaf->sphere);
    w.u32(static_cast<std::uint32_t>(leaf->polygons.size()));
    write_ids(w, leaf->polygons);
    return {};
  }
  if (const auto* portal = std::get_if<BspPortal>(&node.node)) {
    w.u32(BspPortal::TAG);
    (void)bin::write(w, portal->splitting_plane);
    if (auto res = write_child(w, portal->pos, kind, depth + 1, "pos"); !res) return res;
    if (auto res = write_child(w, portal->neg, kind, depth + 1, "neg"); !res) return res;
    if (kind != BspTreeKind::Drawing) return {};
    write_sphere(w, portal->sphere);
    w.u32(static_cast<std::uint32_t>(portal->polygons.size()));
    w.u32(static_cast<std::uint32_t>(portal->portals.size()));
    write_ids(w, portal->polygons);
    return bin::write_all(w, portal->portals);
  }
  const auto& n = std::get<InternalNode>(node.node);
  w.u32(InternalNode::tag_of(n.node_type));
  (void)bin::write(w, n.splitting_plane);
  if (n.pos) {
    if (auto res = write_node(w, *n.pos, kind, depth + 1); !res) return res;
  }
  if (n.neg) {
    if (auto res = write_node(w, *n.neg, kind, depth + 1); !res) return res;
  }
  if (kind == BspTreeKind::Cell) return {};
  write_sphere(w, n.sphere);
  if (kind == BspTreeKind::Physics) return {};
  w.u32(static_cast<std::uint32_t>(n.polygons.size()));
  write_ids(w, n.polygons);
  return {};
}

}  // namespace

BinResult<BspPortal> BspPortal::read(Reader& r, BspTreeKind kind) {
  const auto start = r.pos();
  auto p = read_portal(r, kind, 1);
  if (!p) r.seek(start);
  return p;
}

BinResult<BspNode> BspNode::read(Reader& r, BspTreeKind kind) {
  const auto start = r.pos();
  auto n = read_node(r, kind, 1);
  if (!n) r.seek(start);
  return n;
}

BinResult<void> BspNode::write(Writer& w, BspTreeKind kind) const { return write_node(w, *this, kind, 1); }

}  // namespace kestrine_dat
