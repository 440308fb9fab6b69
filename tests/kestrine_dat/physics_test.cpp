/*
 * Checks how BSP trees are read from and written to bytes for the drawing, physics and cell kinds.
 * Most tests lay out a tree with the chaining Bytes builder, pass it through read_tree and back
 * through write_tree, and compare the bytes. The kind is not stored in the data, so both calls
 * must be given the same one. Tags are stored with their letters reversed: a leaf starts with
 * FAEL, a portal with TROP.
 */
#include "kestrine_dat/physics.hpp"

#include <gtest/gtest.h>

#include "geometry_gen.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::Rng;

namespace {

// Byte container whose appenders return the object itself, so a record is one chain in stored
// order. Numbers go in low byte first: u32(123) appends 7B 00 00 00.
struct Bytes : bin::Bytes {
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    push_back(static_cast<std::uint8_t>(v));
    push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& f32(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bytes& floats(std::initializer_list<float> fs) {
    for (float f : fs) f32(f);
    return *this;
  }
  Bytes& text(std::string_view s) {
    insert(end(), s.begin(), s.end());
    return *this;
  }
};

BinResult<BspNode> read_tree(std::span<const std::uint8_t> b, BspTreeKind kind, std::uint64_t* end = nullptr) {
  bin::Reader r(b);
  auto n = BspNode::read(r, kind);
  // Set on failure as well. On success it shows how much of the input the tree took, since bytes
  // after the tree are no error.
  if (end) *end = r.pos();
  return n;
}

bin::Bytes write_tree(const BspNode& n, BspTreeKind kind) {
  bin::Writer w;
  auto res = n.write(w, kind);
  EXPECT_TRUE(res) << res.error().to_string();
  return std::move(w).take();
}

// Tag, index and solid take 12 bytes, the sphere 16, the count 4 and the two ids 4, which makes
// 36.
Bytes physics_leaf_123() {
  return std::move(Bytes{}.text("FAEL").u32(123).u32(1).floats({0, 0, 0, 5}).u32(2).u16(10).u16(20));
}

}  // namespace

TEST(BspNode, PhysicsLeafCarriesSolidSphereAndPolygons) {
  const auto raw = physics_leaf_123();
  ASSERT_EQ(raw.size(), 36u);
  auto n = read_tree(raw, BspTreeKind::Physics);
  ASSERT_TRUE(n) << n.error().to_string();
  const auto& leaf = std::get<BspLeaf>(n->node);
  EXPECT_EQ(leaf.leaf_index, 123u);
  EXPECT_EQ(leaf.solid, 1u);
  ASSERT_TRUE(leaf.sphere);
  EXPECT_EQ(leaf.sphere->radius, 5.0f);
  EXPECT_EQ(leaf.polygons, (std::vector<std::uint16_t>{10, 20}));
  EXPECT_EQ(write_tree(*n, BspTreeKind::Physics), raw);

  for (auto kind : {BspTreeKind::Drawing, BspTreeKind::Cell}) {
    std::uint64_t end = 0;
    auto other = read_tree(raw, kind, &end);
    ASSERT_TRUE(other);
    EXPECT_EQ(end, 8u);
    EXPECT_FALSE(std::get<BspLeaf>(other->node).sphere);
  }
}

// Tag and plane take 20 bytes, the leaf without polygons 32, and the node's own sphere, which
// follows the children, 16: 68 in all.
TEST(BspNode, PhysicsTreeWithOnePositiveChild) {
  auto raw = Bytes{}.text("nnPB").floats({0, 1, 0, -10});
  raw.text("FAEL").u32(1).u32(0).floats({0, 0, 0, 1}).u32(0);
  raw.floats({0, 10, 0, 20});
  ASSERT_EQ(raw.size(), 68u);
  auto n = read_tree(raw, BspTreeKind::Physics);
  ASSERT_TRUE(n) << n.error().to_string();
  const auto& in = std::get<InternalNode>(n->node);
  // The number holds the stored bytes with the first one highest, 6E 6E 50 42, while code takes
  // the letters in reading order and puts the first one lowest. Both give the same value.
  EXPECT_EQ(in.node_type, 0x6E6E5042u);
  EXPECT_EQ(in.node_type, InternalNode::code("BPnn"));
  ASSERT_TRUE(in.pos);
  EXPECT_EQ(std::get<BspLeaf>(in.pos->node).leaf_index, 1u);
  EXPECT_FALSE(in.neg);
  EXPECT_EQ(in.sphere->radius, 20.0f);
  EXPECT_EQ(write_tree(*n, BspTreeKind::Physics), raw);
}

TEST(BspNode, InternalCodesDecideTheChildren) {
  // In a cell tree an internal node is its tag, plane and children only.
  const auto leaf = Bytes{}.text("FAEL").u32(7);
  struct Case {
    std::string_view stored;  // tag bytes as stored
    bool pos, neg;
  };
  const Case cases[] = {{"NIPB", true, true},  {"NnPB", true, true},  {"nIPB", true, false}, {"nnPB", true, false},
                        {"NIpB", false, true}, {"NnpB", false, true}, {"nIpB", false, false}, {"nnpB", false, false},
                        {"NIPX", false, false}, {"NxPB", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    auto raw = Bytes{}.text(c.stored).floats({1, 2, 3, 4});
    if (c.pos) raw.insert(raw.end(), leaf.begin(), leaf.end());
    if (c.neg) raw.insert(raw.end(), leaf.begin(), leaf.end());
    std::uint64_t end = 0;
    auto n = read_tree(raw, BspTreeKind::Cell, &end);
    ASSERT_TRUE(n) << n.error().to_string();
    // Tag and plane take 20 bytes and each child 8, so NIPB must end at 36, nIPB at 28 and nIpB at
    // 20.
    EXPECT_EQ(end, raw.size());
    const auto& in = std::get<InternalNode>(n->node);
    EXPECT_EQ(bool(in.pos), c.pos);
    EXPECT_EQ(bool(in.neg), c.neg);
    EXPECT_EQ(write_tree(*n, BspTreeKind::Cell), raw);
  }
}

TEST(BspNode, PortalPartsDependOnTheTree) {
  auto body = Bytes{}.text("TROP").floats({0, 0, 1, 0});
  body.text("FAEL").u32(1).text("FAEL").u32(2);
  auto physics = Bytes{}.text("TROP").floats({0, 0, 1, 0});
  const auto leaf = physics_leaf_123();
  physics.insert(physics.end(), leaf.begin(), leaf.end());
  physics.insert(physics.end(), leaf.begin(), leaf.end());
  // Physics and cell trees: tag, plane, children.
  for (auto [kind, raw] : {std::pair{BspTreeKind::Physics, physics}, std::pair{BspTreeKind::Cell, body}}) {
    std::uint64_t end = 0;
    auto n = read_tree(raw, kind, &end);
    ASSERT_TRUE(n);
    EXPECT_EQ(end, raw.size());
    EXPECT_FALSE(std::get<BspPortal>(n->node).sphere);
    EXPECT_EQ(write_tree(*n, kind), raw);
  }
  // Drawing: then the sphere, both counts, the polygon ids and the portal references.
  auto drawing = body;
  // Both counts come before either list: polygon ids 4 and 5, then one portal with index 9 and
  // polygon 3.
  drawing.floats({1, 1, 1, 2}).u32(2).u32(1).u16(4).u16(5).u16(9).u16(3);
  auto n = read_tree(drawing, BspTreeKind::Drawing);
  ASSERT_TRUE(n) << n.error().to_string();
  const auto& p = std::get<BspPortal>(n->node);
  EXPECT_EQ(p.polygons, (std::vector<std::uint16_t>{4, 5}));
  ASSERT_EQ(p.portals.size(), 1u);
  EXPECT_EQ(p.portals[0].portal_index, 9);
  EXPECT_EQ(p.portals[0].poly_id, 3);
  EXPECT_EQ(write_tree(*n, BspTreeKind::Drawing), drawing);

  auto cut = read_tree(std::span(drawing.data(), drawing.size() - 1), BspTreeKind::Drawing);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().to_string().find("While parsing field 'poly_id' in PortalPoly"), std::string::npos);
}

TEST(BspNode, WriterFollowsTheChildrenHeldAndFillsMissingSpheres) {
  InternalNode n;
  // The tag promises a neg child, yet only pos is set below. The writer keeps the tag as given and
  // writes the child that is held.
  n.node_type = InternalNode::code("BpnN");
  BspLeaf leaf;
  leaf.leaf_index = 3;
  n.pos = BspNode(leaf);
  const auto out = write_tree(BspNode(std::move(n)), BspTreeKind::Physics);
  // tag, plane, the held pos leaf (physics: 32 bytes), a zero sphere in place of the absent one
  ASSERT_EQ(out.size(), 4u + 16 + 32 + 16);
  EXPECT_EQ(bin::Bytes(out.begin(), out.begin() + 4), (Bytes{}.text("NnpB")));
  EXPECT_EQ(bin::Bytes(out.end() - 16, out.end()), bin::Bytes(16, 0));

  // A portal's tag has no letters for absent children, so one with a single child must be refused.
  // The writer is used directly because write_tree expects success.
  BspPortal orphan;
  orphan.pos = BspNode(BspLeaf{});
  bin::Writer w;
  auto res = BspNode(std::move(orphan)).write(w, BspTreeKind::Cell);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("without its neg child"), std::string::npos);
}

TEST(BspNode, DepthIsBounded) {
  // A chain of BPnn nodes in a cell tree, ended by a leaf: depth levels in all.
  auto chain = [](std::size_t depth) {
    // An inner node is 20 bytes and the leaf 8, so depth 1 is a bare leaf and depth 1024 takes 20
    // * 1023 + 8 = 20468 bytes.
    Bytes raw;
    for (std::size_t i = 1; i < depth; ++i) raw.text("nnPB").floats({0, 0, 0, 0});
    raw.text("FAEL").u32(0);
    return raw;
  };
  auto deepest = read_tree(chain(MAX_BSP_DEPTH), BspTreeKind::Cell);
  ASSERT_TRUE(deepest) << deepest.error().to_string();
  EXPECT_EQ(write_tree(*deepest, BspTreeKind::Cell), chain(MAX_BSP_DEPTH));
  EXPECT_EQ(deepest->packed_size_hint(BspTreeKind::Cell), chain(MAX_BSP_DEPTH).size());

  // One level too many and a chain of about 4 MB must fail alike, with the reader left at its
  // start. Unbounded recursion could exhaust the stack on the long one.
  for (std::size_t depth : {MAX_BSP_DEPTH + 1, std::size_t{200000}}) {
    const auto raw = chain(depth);
    bin::Reader rr(raw);
    auto n = BspNode::read(rr, BspTreeKind::Cell);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_NE(n.error().message().find("deeper than 1024 levels"), std::string::npos);
    EXPECT_EQ(rr.pos(), 0u);
  }
}

TEST(BspNode, TruncatedTreesEndWithEndOfData) {
  Rng rng(7);
  for (auto kind : {BspTreeKind::Drawing, BspTreeKind::Physics, BspTreeKind::Cell}) {
    const auto raw = write_tree(kestrine_test::random_bsp(rng, kind), kind);
    kestrine_test::expect_every_truncation_fails_with_eof(raw, [&](auto b) { return read_tree(b, kind); });
  }
  // A polygon count far beyond the data.
  auto huge = Bytes{}.text("FAEL").u32(1).u32(0).floats({0, 0, 0, 0}).u32(0xFFFFFFF0).u16(1);
  kestrine_test::expect_wild_count_fails_small(huge, [](auto b) { return read_tree(b, BspTreeKind::Physics); });
  auto portals = Bytes{}.text("TROP").floats({0, 0, 0, 0}).text("FAEL").u32(0).text("FAEL").u32(0);
  portals.floats({0, 0, 0, 0}).u32(0).u32(0xFFFFFFF0).u16(1).u16(2);
  kestrine_test::expect_wild_count_fails_small(portals, [](auto b) { return read_tree(b, BspTreeKind::Drawing); });
}

TEST(BspNode, RandomTreesRoundTripForEveryKind) {
  Rng rng(99);
  for (int i = 0; i < 300; ++i) {
    for (auto kind : {BspTreeKind::Drawing, BspTreeKind::Physics, BspTreeKind::Cell}) {
      const auto raw = write_tree(kestrine_test::random_bsp(rng, kind), kind);
      std::uint64_t end = 0;
      auto back = read_tree(raw, kind, &end);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(end, raw.size());
      // Bytes are compared rather than nodes, because the writer fills in absent spheres and the
      // tree read back can then hold more than the one written.
      ASSERT_EQ(write_tree(*back, kind), raw);
      EXPECT_EQ(back->packed_size_hint(kind), raw.size());  // exact: trees hold no compressed counts
    }
  }
}
