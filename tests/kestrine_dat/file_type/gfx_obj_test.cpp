/*
 * Exercises GfxObj: its section flags, the order of its polygons, pruning, the size hint and the
 * errors for short or absurd input. Objects are either built by hand, as bytes or as fields, or
 * drawn from a seeded generator, then packed and read back. The flags word is partly derived: pack
 * sets the section bits from the parts actually held and lets other bits through, so tests compare
 * flags after reading back. Physics data comes before the centre point and drawing data after it,
 * which the hand-written bytes must respect.
 */
#include "kestrine_dat/file_type/gfx_obj.hpp"

#include <gtest/gtest.h>

#include "geometry_gen.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::Rng;

namespace {

auto unpack_gfx = [](std::span<const std::uint8_t> b) { return GfxObj::unpack(b); };

// id 0x01000001, the given flags, no surfaces, vertex type 1 with no vertices, centre (1, 2, 3).
bin::Bytes minimal_object(std::uint32_t flags) {
  // The flags are written as given, with no section added for them, so a caller can announce a
  // section that isn't there.
  bin::Writer w;
  w.u32(0x01000001);
  w.u32(flags);
  w.u8(0);
  w.u32(1);
  w.u32(0);
  w.f32(1);
  w.f32(2);
  w.f32(3);
  return std::move(w).take();
}

Polygon triangle(std::int16_t a, std::int16_t b, std::int16_t c) {
  Polygon p;
  p.num_vertices = 3;
  // Without positive-side UVs the polygon needs no UV indices, which keeps the sample to its three
  // vertex ids.
  p.draw_flags = Polygon::NO_POS_UVS;
  p.vertex_ids = {a, b, c};
  return p;
}

// One UV pair and a non-zero normal give pruning something to clear, and x lets a test tell which
// vertex it is looking at.
SWVertex textured(float x) { return SWVertex{1, {x, 0, 0}, {0, 0, 1}, {{0.5f, 0.5f}}}; }

}  // namespace

TEST(GfxObj, MinimalObjectRoundTrips) {
  const auto raw = minimal_object(0);
  // Id and flags take 8 bytes, the surface count 1, the vertex type and count 8, and the centre
  // 12.
  ASSERT_EQ(raw.size(), 29u);
  auto g = GfxObj::unpack(raw);
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_TRUE(g->surfaces.empty());
  EXPECT_TRUE(g->physics_polygons.empty());
  EXPECT_FALSE(g->physics_bsp);
  EXPECT_FALSE(g->drawing_bsp);
  EXPECT_FALSE(g->trailer_id);
  EXPECT_EQ(g->center_point.z, 3.0f);
  EXPECT_EQ(*g->pack(), raw);
}

TEST(GfxObj, WrittenFlagsDescribeTheSectionsHeld) {
  // Unnamed bits pass through.
  auto carried = GfxObj::unpack(minimal_object(0x4));
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried->pack(), minimal_object(0x4));

  // Stored flags claim both sections, only a physics tree is held: 0x1 and no drawing section.
  GfxObj g;
  g.flags = GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_DRAWING | 0x40;
  g.physics_bsp = BspNode(BspLeaf{});
  // Polygons alone don't make a drawing section: with no drawing_bsp held, pack clears HAS_DRAWING
  // and this triangle isn't written.
  g.drawing_polygons[0] = triangle(0, 1, 2);
  auto packed = g.pack();
  ASSERT_TRUE(packed);
  auto back = GfxObj::unpack(*packed);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->flags, GfxObjFlags::HAS_PHYSICS | 0x40);
  EXPECT_FALSE(back->drawing_bsp);
  EXPECT_TRUE(back->drawing_polygons.empty());

  // The trailer bit isn't set in g.flags; pack adds it because trailer_id holds a value.
  g.trailer_id = 0x0E000123;
  back = GfxObj::unpack(*g.pack());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->flags, GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_TRAILER_ID | 0x40);
  EXPECT_EQ(back->trailer_id, 0x0E000123u);
}

TEST(GfxObj, PolygonsComeBackInIdOrder) {
  // A drawing section stored with polygon ids 5, 1, 3.
  auto write_object = [](std::initializer_list<std::uint16_t> ids) {
    bin::Writer w;
    w.u32(0x01000009);
    w.u32(GfxObjFlags::HAS_DRAWING);
    w.u8(0);
    w.u32(1);
    w.u32(0);
    w.zeros(12);
    // A count below 128 fits the one-byte compressed form, so a plain u8 will do for these short
    // lists.
    w.u8(static_cast<std::uint8_t>(ids.size()));
    for (auto id : ids) {
      // The id is also the triangle's first vertex, so a polygon filed under the wrong id would
      // change the bytes.
      w.u16(id);
      (void)bin::write(w, triangle(static_cast<std::int16_t>(id), 0, 0));
    }
    (void)BspNode(BspLeaf{}).write(w, BspTreeKind::Drawing);
    return std::move(w).take();
  };
  // Comparing with the same object written as 1, 3, 5 shows that pack sorts by id whatever order
  // was read. Such a file therefore doesn't come back byte for byte.
  auto g = GfxObj::unpack(write_object({5, 1, 3}));
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(*g->pack(), write_object({1, 3, 5}));
}

TEST(GfxObj, PruneKeepsTheCollisionForm) {
  GfxObj g;
  g.id = 0x01000002;
  // 0x4 is an unnamed bit that pruning has to leave alone.
  g.flags = GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_DRAWING | 0x4;
  g.surfaces = {0x08000001};
  for (std::uint16_t id = 0; id < 6; ++id) g.vertex_array.vertices[id] = textured(id);
  g.physics_polygons[0] = triangle(0, 2, -1);  // -1 names no vertex
  g.physics_polygons[1] = triangle(2, 3, 3);
  g.physics_bsp = BspNode(BspLeaf{});
  // Vertex 5 is used by this drawing polygon and by no physics polygon, so it must go with the
  // drawing section.
  g.drawing_polygons[0] = triangle(0, 1, 5);
  g.drawing_bsp = BspNode(BspLeaf{});
  g.trailer_id = 7;
  const auto full = *g.pack();

  g.prune();
  // Pruning removes the drawing bit but doesn't add the trailer bit, although trailer_id is held.
  // That bit appears in the packed bytes, as the flags read back below show.
  EXPECT_EQ(g.flags, GfxObjFlags::HAS_PHYSICS | 0x4);
  std::vector<std::uint16_t> kept;
  for (const auto& [id, v] : g.vertex_array.vertices) {
    kept.push_back(id);
    EXPECT_EQ(v.num_uvs, 0);
    EXPECT_TRUE(v.uvs.empty());
    EXPECT_EQ(v.normal.z, 0.0f);
    EXPECT_EQ(v.origin.x, float(id));
  }
  // Physics polygons name 0, 2, 3 and the -1 that matches nothing, so 1, 4 and 5 are dropped. The
  // survivors keep their ids, because the polygons still refer to them.
  EXPECT_EQ(kept, (std::vector<std::uint16_t>{0, 2, 3}));
  EXPECT_TRUE(g.drawing_polygons.empty());
  EXPECT_FALSE(g.drawing_bsp);
  EXPECT_EQ(g.physics_polygons.size(), 2u);

  const auto pruned = *g.pack();
  EXPECT_LT(pruned.size(), full.size());
  auto back = GfxObj::unpack(pruned);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->flags, GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_TRAILER_ID | 0x4);
  EXPECT_EQ(back->trailer_id, 7u);
  EXPECT_EQ(*back->pack(), pruned);

  // Without physics polygons every vertex goes.
  GfxObj bare;
  bare.vertex_array.vertices[1] = textured(1);
  bare.prune();
  EXPECT_TRUE(bare.vertex_array.vertices.empty());
}

TEST(GfxObj, RandomObjectsRoundTripAndPrunedOnesStayValid) {
  Rng rng(2024);
  for (int i = 0; i < 300; ++i) {
    auto g = kestrine_test::random_gfx_obj(rng);
    const auto raw = kestrine_test::expect_stable_bytes(g, unpack_gfx);
    g.prune();
    const auto pruned = kestrine_test::expect_stable_bytes(g, unpack_gfx);
    ASSERT_LE(pruned.size(), raw.size());
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(GfxObj, SizeHintBoundsThePackedBytes) {
  // The hint pack() sizes its buffer by: never short, and off only by the compressed counts
  // it takes at their widest (surfaces and the two polygon maps, 3 bytes each at most).
  Rng rng(77);
  for (int i = 0; i < 60; ++i) {
    auto g = kestrine_test::random_gfx_obj(rng);
    // Trees are forced in by turns: i = 0 gets both, 2 a physics tree, 3 a drawing tree, and 1
    // stays as generated.
    if (i % 2 == 0) g.physics_bsp = kestrine_test::random_bsp(rng, BspTreeKind::Physics);
    if (i % 3 == 0) g.drawing_bsp = kestrine_test::random_bsp(rng, BspTreeKind::Drawing);
    const auto packed = g.pack();
    ASSERT_TRUE(packed) << packed.error().to_string();
    EXPECT_GE(g.packed_size_hint(), packed->size()) << i;
    // 9 is three compressed counts, each hinted at 4 bytes but possibly written in 1. Another
    // compressed count in the format would raise this bound.
    EXPECT_LE(g.packed_size_hint(), packed->size() + 9) << i;
  }
}

TEST(GfxObj, TruncationsAndWildCountsEndWithEndOfData) {
  Rng rng(5);
  for (int i = 0; i < 4; ++i) {
    auto g = kestrine_test::random_gfx_obj(rng);
    // Both trees and the trailer are set so that the cuts run through the optional sections too,
    // whatever the generator chose.
    g.physics_bsp = kestrine_test::random_bsp(rng, BspTreeKind::Physics);
    g.drawing_bsp = kestrine_test::random_bsp(rng, BspTreeKind::Drawing);
    g.trailer_id = 1;
    kestrine_test::expect_every_truncation_fails_with_eof(*g.pack(), unpack_gfx);
  }
  // A flag bit whose section is missing.
  auto missing = GfxObj::unpack(minimal_object(GfxObjFlags::HAS_DRAWING));
  // The 29 bytes end right after the centre point, where the announced drawing section should
  // begin.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_eof());

  // Counts far beyond the data: surfaces, then physics polygons.
  auto huge_surfaces = minimal_object(0);
  // Offset 8 is the surface count, right after id and flags. Its single zero byte grows into the
  // four-byte form, with three more bytes inserted behind it.
  huge_surfaces[8] = 0xFF;  // compressed count 0x3FFFxxxx
  huge_surfaces.insert(huge_surfaces.begin() + 9, {0xFF, 0xFF, 0xFF});
  bin::Writer w;
  w.u32(0x01000001);
  w.u32(GfxObjFlags::HAS_PHYSICS);
  w.u8(0);
  w.u32(1);
  w.u32(0);
  w.put_bytes(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF});  // 0x3FFFFFFF physics polygons
  w.u16(0);
  for (const auto& raw : {huge_surfaces, std::move(w).take()}) kestrine_test::expect_wild_count_fails_small(raw, unpack_gfx);
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(GfxObj, SharedRecordChecks) {
  kestrine_test::expect_record_checks_on_generated<GfxObj>([](auto& rng) { return kestrine_test::random_gfx_obj(rng); });
}
