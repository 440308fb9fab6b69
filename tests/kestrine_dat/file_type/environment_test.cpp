#include "kestrine_dat/file_type/environment.hpp"

#include <gtest/gtest.h>

#include "geometry_gen.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::Rng;

namespace {

auto unpack_env = [](std::span<const std::uint8_t> b) { return Environment::unpack(b); };

// One structure (key 0): a two-sided triangle over three vertices, a one-leaf cell tree, a
// one-leaf physics tree, no drawing tree.
bin::Bytes one_triangle_environment() {
  bin::Writer w;
  w.u32(0x0D000001);
  w.u32(1);
  w.u32(0);                     // key
  w.u32(1), w.u32(0), w.u32(0);  // polygons, physics polygons, portals
  w.u32(1), w.u32(3);           // vertex type, count
  for (std::uint16_t id = 0; id < 3; ++id) {
    w.u16(id);
    w.u16(1);
    for (int i = 0; i < 6; ++i) w.f32(float(id + i));
    w.f32(0.25f), w.f32(0.75f);
  }
  w.u16(0);  // polygon id
  w.u8(3), w.u8(0), w.i32(2), w.put<std::int16_t>(0), w.put<std::int16_t>(-1);
  for (std::int16_t v : {0, 1, 2}) w.put(v);
  for (std::uint8_t uv : {0, 0, 0, 0, 0, 0}) w.u8(uv);
  w.align(4);
  w.u32(0x4C454146), w.u32(0);                       // cell tree: LEAF 0
  w.u32(0x4C454146), w.u32(0), w.u32(0), w.zeros(16), w.u32(0);  // physics LEAF 0
  w.u32(0);                                          // no drawing tree
  w.align(4);
  return std::move(w).take();
}

}  // namespace

TEST(Environment, ReadsOneStructureWithItsTrees) {
  const auto raw = one_triangle_environment();
  auto env = Environment::unpack(raw);
  ASSERT_TRUE(env) << env.error().to_string();
  EXPECT_EQ(env->id, 0x0D000001u);
  ASSERT_EQ(env->cells.size(), 1u);
  const auto& c = env->cells.at(0);
  EXPECT_EQ(c.vertex_array.vertices.size(), 3u);
  ASSERT_EQ(c.polygons.size(), 1u);
  EXPECT_EQ(c.polygons.at(0).neg_surface, -1);
  EXPECT_EQ(c.polygons.at(0).neg_uv_indices.size(), 3u);
  EXPECT_TRUE(c.physics_polygons.empty());
  EXPECT_TRUE(c.portals.empty());
  EXPECT_TRUE(std::holds_alternative<BspLeaf>(c.cell_bsp.node));
  EXPECT_TRUE(std::holds_alternative<BspLeaf>(c.physics_bsp.node));
  EXPECT_FALSE(c.drawing_bsp);
  EXPECT_EQ(*env->pack(), raw);
}

TEST(Environment, AlignmentCountsFromTheStartOfTheData) {
  // A structure with one portal id (2 bytes) starting 2 bytes into the data: the padding before
  // the cell tree goes to the next multiple of 4 of the whole buffer, not of the structure.
  CellStruct c;
  c.vertex_array.vertex_type = 1;
  c.portals = {9};
  BspLeaf leaf;
  leaf.leaf_index = 77;
  c.cell_bsp = leaf;
  bin::Writer w;
  w.u16(0xABCD);
  ASSERT_TRUE(bin::write(w, c));
  const auto raw = std::move(w).take();
  // 2 + 12 counts + 8 vertex array + 2 portal = 24: no padding before the tree.
  EXPECT_EQ(raw[24], 0x46);  // "FAEL"
  bin::Reader r(raw, 2);
  auto back = bin::read<CellStruct>(r);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(std::get<BspLeaf>(back->cell_bsp.node).leaf_index, 77u);
  EXPECT_EQ(r.pos(), raw.size());
  EXPECT_EQ(raw.size() % 4, 0u);
}

TEST(Environment, RandomEnvironmentsRoundTripInKeyOrder) {
  Rng rng(31337);
  for (int i = 0; i < 150; ++i) {
    kestrine_test::expect_stable_bytes(kestrine_test::random_environment(rng), unpack_env);
    if (::testing::Test::HasFailure()) return;
  }
  // Structures stored under keys 5 then 2 come back as 2 then 5; a repeated key keeps the later.
  auto env = kestrine_test::random_environment(rng);
  env.cells.clear();
  env.cells[2] = kestrine_test::random_cell_struct(rng);
  env.cells[5] = kestrine_test::random_cell_struct(rng);
  const auto sorted = *env.pack();
  bin::Writer w;
  w.u32(env.id);
  w.u32(3);
  for (std::uint32_t key : {5u, 2u, 5u}) {
    w.u32(key);
    ASSERT_TRUE(bin::write(w, env.cells.at(key)));
  }
  auto back = Environment::unpack(std::move(w).take());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back->pack(), sorted);
}

TEST(Environment, TruncationsAndWildCountsEndWithEndOfData) {
  Rng rng(8);
  for (int i = 0; i < 3; ++i) {
    auto env = kestrine_test::random_environment(rng);
    env.cells[1] = kestrine_test::random_cell_struct(rng);
    auto raw = *env.pack();
    // The trailing padding of the last structure is skipped, not read: cut only up to it.
    const auto body = raw.size() - 3;
    kestrine_test::expect_every_truncation_fails_with_eof(bin::Bytes(raw.begin(), raw.begin() + body), unpack_env);
  }
  for (std::size_t at : {4u, 12u, 16u, 20u}) {  // structure count, polygon, physics polygon, portal count
    auto raw = one_triangle_environment();
    raw[at + 3] = 0x7F;
    SCOPED_TRACE(at);
    kestrine_test::expect_wild_count_fails_small(raw, unpack_env);
  }
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Environment, SharedRecordChecks) {
  kestrine_test::expect_record_checks_on_generated<Environment>([](auto& rng) { return kestrine_test::random_environment(rng); });
}
