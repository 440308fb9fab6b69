/*
 * Reads, writes and sizes binary BSP trees whose layout depends on the tree kind. Reading and
 * writing recurse in the same order: tag, splitting plane, children, then a tail that varies by
 * kind; a leaf has neither plane nor children. A failure travels up as a false return while its
 * reason waits in the walk object, and the public entry points turn that into a result. Reader,
 * writer and size calculation each spell out the layout on their own, so a format change has to
 * touch all three.
 */
#include "kestrine_dat/physics.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;

namespace {

using Ids = std::vector<std::uint16_t>;
using IdList = bin::U32CountList<>;  // u32 count, then u16 ids

BinError too_deep(std::uint64_t pos) {
  return BinError::custom(pos, fmt::format("BSP tree deeper than {} levels", MAX_BSP_DEPTH));
}

// The tree walk is recursive; its frames carry only the reader, the node and the depth, and
// the first failure waits in the walk's state. Everything that is not recursive lives in
// helpers that are kept out of line, so that a deep tree costs little stack per level.
struct ReadWalk {
  Reader& r;
  BspTreeKind kind;
  std::optional<BinError> error;

  // Returns false so that a caller can record the error and leave in one statement. Every false
  // return in the walk goes through here, which is what lets read_tree dereference the error
  // unchecked.
  bool fail(BinError e) {
    error = std::move(e);
    return false;
  }
};

// Runs one non-recursive step out of line, keeping its result off the recursive frames.
template <class Step>
[[gnu::noinline]] bool step(ReadWalk& walk, Step&& f) {
  auto res = f();
  if (res) [[likely]]
    return true;
  return walk.fail(std::move(res.error()));
}

[[gnu::noinline]] BinResult<void> read_sphere(Reader& r, std::optional<Sphere>& out) {
  auto s = bin::read<Sphere>(r);
  if (!s) [[unlikely]]
    return std::unexpected(std::move(s.error()));
  out = *s;
  return {};
}

[[gnu::noinline]] BinResult<void> read_plane(Reader& r, Plane& out) {
  auto p = bin::read<Plane>(r);
  if (!p) [[unlikely]]
    return std::unexpected(std::move(p.error()));
  out = *p;
  return {};
}

[[gnu::noinline]] BinResult<void> read_leaf(Reader& r, BspTreeKind kind, BspLeaf& leaf) {
  auto index = r.u32();
  if (!index) return std::unexpected(std::move(index.error()));
  leaf.leaf_index = *index;
  // Outside physics trees a leaf ends after its index, 8 bytes with the tag; the solid flag,
  // sphere and polygon ids keep their defaults.
  if (kind != BspTreeKind::Physics) return {};
  auto solid = r.u32();
  if (!solid) return std::unexpected(std::move(solid.error()));
  leaf.solid = *solid;
  if (auto res = read_sphere(r, leaf.sphere); !res) return res;
  return IdList::read(r, leaf.polygons);
}

// What follows an internal node's children.
[[gnu::noinline]] BinResult<void> read_internal_tail(Reader& r, BspTreeKind kind, InternalNode& n) {
  // The tail grows by kind: nothing for cell trees, a sphere for physics trees, a sphere and a
  // counted id list for drawing trees.
  if (kind == BspTreeKind::Cell) return {};
  if (auto res = read_sphere(r, n.sphere); !res) return res;
  if (kind == BspTreeKind::Physics) return {};
  return IdList::read(r, n.polygons);
}

// What follows a portal node's children.
[[gnu::noinline]] BinResult<void> read_portal_tail(Reader& r, BspTreeKind kind, BspPortal& p) {
  if (kind != BspTreeKind::Drawing) return {};
  if (auto res = read_sphere(r, p.sphere); !res) return res;
  auto num_polygons = r.u32();
  if (!num_polygons) return std::unexpected(std::move(num_polygons.error()));
  // Both counts precede both lists, so the polygons cannot go through IdList, which expects its
  // ids right after their count.
  auto num_portals = r.u32();
  if (!num_portals) return std::unexpected(std::move(num_portals.error()));
  if (auto res = bin::read_n(r, *num_polygons, p.polygons); !res) return res;
  return bin::read_n(r, *num_portals, p.portals);
}

// Which children an internal node's tag announces, in reading order pos then neg.
struct Children {
  bool pos = false;
  bool neg = false;
};
// An unlisted tag is not an error: it announces no children, and the node is read as a plane
// followed directly by its tail. For example, 0x4250496E reads a pos child only, while 0x4250494E
// reads pos and then neg.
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

bool read_node(ReadWalk& walk, std::size_t depth, BspNode& out);

bool read_child(ReadWalk& walk, std::size_t depth, Box<BspNode>& out) {
  // The box needs a node in it before read_node can fill it through the reference.
  out = BspNode();
  return read_node(walk, depth, *out);
}

bool read_portal(ReadWalk& walk, std::size_t depth, BspPortal& p) {
  // The && chain fixes the reading order and stops at the first failure. Both children are read
  // unconditionally, since no tag says which are present. The portal's own tag must already be
  // consumed.
  return step(walk, [&] { return read_plane(walk.r, p.splitting_plane); }) && read_child(walk, depth + 1, p.pos) &&
         read_child(walk, depth + 1, p.neg) && step(walk, [&] { return read_portal_tail(walk.r, walk.kind, p); });
}

bool read_node(ReadWalk& walk, std::size_t depth, BspNode& out) {
  // The root counts as depth 1, so a tree of exactly MAX_BSP_DEPTH levels passes. Checking before
  // the tag is read bounds the recursion whatever the input holds.
  if (depth > MAX_BSP_DEPTH) return walk.fail(too_deep(walk.r.pos()));
  std::uint32_t tag = 0;
  if (!step(walk, [&] { return bin::Auto::read(walk.r, tag); })) return false;
  if (tag == BspLeaf::TAG) {
    return step(walk, [&] { return read_leaf(walk.r, walk.kind, out.node.emplace<BspLeaf>()); });
  }
  if (tag == BspPortal::TAG) return read_portal(walk, depth, out.node.emplace<BspPortal>());
  auto& n = out.node.emplace<InternalNode>();
  // The writer passes node_type through tag_of again to get the tag to store.
  n.node_type = InternalNode::tag_of(tag);
  // The plane comes before the code is looked at.
  if (!step(walk, [&] { return read_plane(walk.r, n.splitting_plane); })) return false;
  const auto children = children_of(tag);
  if (children.pos && !read_child(walk, depth + 1, n.pos)) return false;
  if (children.neg && !read_child(walk, depth + 1, n.neg)) return false;
  return step(walk, [&] { return read_internal_tail(walk.r, walk.kind, n); });
}

void write_sphere(Writer& w, const std::optional<Sphere>& s) {
  if (!s) {
    // The layout has no marker for a missing sphere, so its 16 bytes are filled with zeros to keep
    // later fields in place. Read back, it is a present sphere of zeros.
    w.zeros(16);
    return;
  }
  (void)bin::write(w, *s);  // plain floats: cannot fail
}

void write_ids(Writer& w, const Ids& ids) {
  // Writes no count: the caller must have written it, because a portal's polygon count is
  // separated from its ids by the portal count.
  for (auto id : ids) w.u16(id);
}

[[gnu::noinline]] void write_leaf(Writer& w, BspTreeKind kind, const BspLeaf& leaf) {
  w.u32(BspLeaf::TAG);
  w.u32(leaf.leaf_index);
  if (kind != BspTreeKind::Physics) return;
  w.u32(leaf.solid);
  write_sphere(w, leaf.sphere);
  w.u32(static_cast<std::uint32_t>(leaf.polygons.size()));
  write_ids(w, leaf.polygons);
}

[[gnu::noinline]] void write_portal_tail(Writer& w, BspTreeKind kind, const BspPortal& p) {
  if (kind != BspTreeKind::Drawing) return;
  write_sphere(w, p.sphere);
  w.u32(static_cast<std::uint32_t>(p.polygons.size()));
  w.u32(static_cast<std::uint32_t>(p.portals.size()));
  write_ids(w, p.polygons);
  for (const auto& portal : p.portals) {
    w.u16(portal.portal_index);
    w.u16(portal.poly_id);
  }
}

[[gnu::noinline]] void write_internal_tail(Writer& w, BspTreeKind kind, const InternalNode& n) {
  if (kind == BspTreeKind::Cell) return;
  write_sphere(w, n.sphere);
  if (kind == BspTreeKind::Physics) return;
  w.u32(static_cast<std::uint32_t>(n.polygons.size()));
  write_ids(w, n.polygons);
}

[[gnu::noinline]] BinError missing_child(const Writer& w, std::string_view which) {
  return BinError::custom(w.pos(), fmt::format("BSP portal node without its {} child", which));
}

// The writer's walk, shaped like the reader's.
struct WriteWalk {
  Writer& w;
  BspTreeKind kind;
  std::optional<BinError> error;

  bool fail(BinError e) {
    error = std::move(e);
    return false;
  }
};

bool write_node(WriteWalk& walk, const BspNode& node, std::size_t depth);

bool write_portal_child(WriteWalk& walk, const Box<BspNode>& child, std::size_t depth, std::string_view which) {
  // The reader expects both children after a portal's plane, so a missing one has to fail here;
  // leaving it out would shift everything that follows.
  if (!child) return walk.fail(missing_child(walk.w, which));
  return write_node(walk, *child, depth);
}

bool write_node(WriteWalk& walk, const BspNode& node, std::size_t depth) {
  if (depth > MAX_BSP_DEPTH) return walk.fail(too_deep(walk.w.pos()));
  if (const auto* leaf = std::get_if<BspLeaf>(&node.node)) {
    write_leaf(walk.w, walk.kind, *leaf);
    return true;
  }
  if (const auto* portal = std::get_if<BspPortal>(&node.node)) {
    walk.w.u32(BspPortal::TAG);
    (void)bin::write(walk.w, portal->splitting_plane);
    if (!write_portal_child(walk, portal->pos, depth + 1, "pos")) return false;
    if (!write_portal_child(walk, portal->neg, depth + 1, "neg")) return false;
    write_portal_tail(walk.w, walk.kind, *portal);
    return true;
  }
  const auto& n = std::get<InternalNode>(node.node);
  walk.w.u32(InternalNode::tag_of(n.node_type));
  (void)bin::write(walk.w, n.splitting_plane);
  // The children held are written, whatever the code says.
  if (n.pos && !write_node(walk, *n.pos, depth + 1)) return false;
  if (n.neg && !write_node(walk, *n.neg, depth + 1)) return false;
  write_internal_tail(walk.w, walk.kind, n);
  return true;
}

std::size_t node_bytes(const BspNode& node, BspTreeKind kind, std::size_t depth) {
  // The writer refuses nodes below this depth, so they add nothing, and the recursion stays
  // bounded here too.
  if (depth > MAX_BSP_DEPTH) return 0;
  constexpr std::size_t tag = 4, plane = 16, sphere = 16, count = 4, id = 2;
  if (const auto* leaf = std::get_if<BspLeaf>(&node.node)) {
    // A physics leaf with 3 polygons takes 4 + 4 + 4 + 16 + 4 + 2 * 3 = 38 bytes.
    return tag + 4 + (kind == BspTreeKind::Physics ? 4 + sphere + count + id * leaf->polygons.size() : 0);
  }
  // An absent child counts as 0, matching the internal node writer, which skips it.
  const auto child = [&](const Box<BspNode>& c) { return c ? node_bytes(*c, kind, depth + 1) : 0; };
  if (const auto* portal = std::get_if<BspPortal>(&node.node)) {
    const std::size_t tail = kind == BspTreeKind::Drawing
                                 ? sphere + 2 * count + id * portal->polygons.size() + 4 * portal->portals.size()
                                 : 0;
    return tag + plane + child(portal->pos) + child(portal->neg) + tail;
  }
  const auto& n = std::get<InternalNode>(node.node);
  std::size_t tail = 0;
  if (kind != BspTreeKind::Cell) tail += sphere;
  // A childless drawing node with 2 polygons takes 4 + 16 + 16 + 4 + 4 = 44 bytes.
  if (kind == BspTreeKind::Drawing) tail += count + id * n.polygons.size();
  return tag + plane + child(n.pos) + child(n.neg) + tail;
}

}  // namespace

std::size_t BspNode::packed_size_hint(BspTreeKind kind) const { return node_bytes(*this, kind, 1); }

namespace {
// A whole subtree read from its root by `read_root`; on failure the reader is back where it was.
template <class Root, class ReadRoot>
BinResult<Root> read_tree(Reader& r, BspTreeKind kind, ReadRoot read_root) {
  // Remembered because a failure deep in the tree leaves the reader partway through it.
  const auto start = r.pos();
  ReadWalk walk{r, kind, std::nullopt};
  Root root;
  if (!read_root(walk, 1, root)) {
    r.seek(start);
    return std::unexpected(std::move(*walk.error));
  }
  return root;
}
}  // namespace

// Starts at the splitting plane, not at the tag, unlike BspNode::read, which reads the tag to
// choose the node type.
BinResult<BspPortal> BspPortal::read(Reader& r, BspTreeKind kind) { return read_tree<BspPortal>(r, kind, read_portal); }

BinResult<BspNode> BspNode::read(Reader& r, BspTreeKind kind) { return read_tree<BspNode>(r, kind, read_node); }

BinResult<void> BspNode::write(Writer& w, BspTreeKind kind) const {
  WriteWalk walk{w, kind, std::nullopt};
  // Nothing is rolled back on failure: what was written before the bad node stays in the writer,
  // so the caller must not use that output.
  if (!write_node(walk, *this, 1)) return std::unexpected(std::move(*walk.error));
  return {};
}

}  // namespace kestrine_dat
