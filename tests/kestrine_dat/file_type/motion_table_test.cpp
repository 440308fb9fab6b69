/*
 * Reads motion tables from hand-built bytes, derives the default movement profile from them, and
 * writes them back. A table maps a key made of style and motion to motion data, and a flags byte
 * in that data tells which of velocity and omega follow. Further tests cover animations, modifiers
 * and links, the refusal to pack data that contradicts its flags, and short input.
 */
#include "kestrine_dat/file_type/motion_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "kestrine_common/record_debug.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {

void vec(ByteBuilder& b, float x, float y, float z) { b.f32(x).f32(y).f32(z); }

// The hand-built table: four cycles of style 0x3D, each motion data with no animations.
kestrine_common::bin::Bytes profile_table() {
  ByteBuilder b;
  // The table starts with its id and default style, then one style default that maps 0x8000003D to
  // 0x45000005.
  b.u32(0x09000001).u32(0x8000003D).u32(1).u32(0x8000003D).u32(0x45000005);
  b.u32(4);
  // After the key come the animation count, the bitfield, the flags and one padding byte. Flags of
  // 1 put a velocity next and flags of 2 an omega, so each cycle here takes 4 + 4 + 12 = 20 bytes.
  b.u32(0x003D0005).u8(0).u8(0).u8(1).u8(0);
  vec(b, 1, 0, 0);
  b.u32(0x003D0007).u8(0).u8(0).u8(1).u8(0);
  vec(b, 2.5f, 0, 0);
  b.u32(0x003D000E).u8(0).u8(0).u8(2).u8(0);
  vec(b, 0, 0, -1.5f);
  b.u32(0x003D000D).u8(0).u8(0).u8(2).u8(0);
  vec(b, 0, 0, 1.5f);
  // Modifiers and links are both empty, but their zero counts must still be there.
  b.u32(0).u32(0);
  return b.bytes();
}

}  // namespace

TEST(MotionTable, DefaultMovementProfile) {
  const auto raw = profile_table();
  bin::Reader r(raw);
  auto t = MotionTable::read(r);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->style_defaults.at(0x8000003D), 0x45000005u);
  // The profile looks in the cycles of the default style, 0x8000003D, whose low 16 bits give the
  // key prefix 0x003D. The low half of the key then selects the motion: 5 walks, 7 runs, 0x0E
  // turns left and 0x0D turns right.
  const auto p = t->default_movement_profile();
  ASSERT_TRUE(p.walk_forward && p.walk_forward->velocity);
  EXPECT_EQ(p.walk_forward->velocity->x, 1.0f);
  EXPECT_FALSE(p.walk_forward->omega);
  ASSERT_TRUE(p.run_forward && p.run_forward->velocity);
  EXPECT_EQ(p.run_forward->velocity->x, 2.5f);
  ASSERT_TRUE(p.turn_left && p.turn_left->omega);
  EXPECT_EQ(p.turn_left->omega->z, -1.5f);
  EXPECT_FALSE(p.turn_left->velocity);
  ASSERT_TRUE(p.turn_right && p.turn_right->omega);
  EXPECT_EQ(p.turn_right->omega->z, 1.5f);
  EXPECT_EQ(p.motion_table_id, 0x09000001u);
  EXPECT_EQ(p.default_style, 0x8000003Du);
  // Written back in ascending key order, it reads back the same.
  auto again = bin::unpack<MotionTable>(*bin::pack(*t));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->cycles.size(), 4u);
  EXPECT_EQ(*bin::pack(*again), *bin::pack(*t));
  // A table whose cycles lack a key gives none for that profile entry.
  auto missing = *t;
  // Only the run cycle is removed, so the walk entry must stay: each profile entry is looked up on
  // its own.
  missing.cycles.erase(0x003D0007);
  EXPECT_FALSE(missing.default_movement_profile().run_forward);
  EXPECT_TRUE(missing.default_movement_profile().walk_forward);
}

TEST(MotionTable, FlagsKeepTheirTwoBitsAndAnimsFollowAlignment) {
  ByteBuilder b;
  // There are two animations and the bitfield is 7. The flags byte 0xFF is cut to 0x3, which means
  // that both vectors follow the animations.
  b.u32(1).u32(0x003D0005).u8(2).u8(7).u8(0xFF).u8(0);
  // An animation takes 16 bytes: an id, two signed integers and a float. The second integer is the
  // high frame, and it may be -1.
  b.u32(0x03000001).i32(0).i32(-1).f32(30.0f);
  b.u32(0x03000002).i32(2).i32(9).f32(15.0f);
  vec(b, 1, 2, 3);
  vec(b, 4, 5, 6);
  bin::Reader r(b.bytes());
  auto m = parse_motion_data_map(r);
  ASSERT_TRUE(m) << m.error().to_string();
  const auto& d = m->at(0x003D0005);
  EXPECT_EQ(d.flags, 0x3);
  EXPECT_EQ(d.bitfield, 7);
  ASSERT_EQ(d.anims.size(), 2u);
  EXPECT_EQ(d.anims[1].high_frame, 9);
  EXPECT_EQ(d.velocity->y, 2.0f);
  EXPECT_EQ(d.omega->z, 6.0f);
  EXPECT_EQ(r.pos(), b.size());
  // Flags that disagree with the vectors held would not read back.
  MotionData odd;
  // The flags promise a velocity that is not set. A reader would take the next 12 bytes for one,
  // so packing has to fail.
  odd.flags = 1;
  EXPECT_FALSE(bin::pack(odd));
}

TEST(MotionTable, ShortReadsAndSharedRecordChecks) {
  MotionTable t;
  const auto raw = profile_table();
  bin::Reader r(raw);
  t = *MotionTable::read(r);
  MotionData with_anims;
  // The hand-built table has no animations, modifiers or links, so they are added here to bring
  // their bytes under the shared checks.
  with_anims.anims = {AnimData{0x03000001, 0, 10, 30.0f}};
  t.modifiers[0x41000010] = with_anims;
  t.links[0x003D0003][0x45000005] = with_anims;
  const auto bytes = kestrine_test::expect_stable_bytes(t, [](auto b) { return bin::unpack<MotionTable>(b); });
  kestrine_test::expect_record_checks<MotionTable>(bytes);
  auto cut = bin::unpack<MotionTable>(std::span(bytes.data(), bytes.size() - 3));
  ASSERT_FALSE(cut);
  // The whole text is compared, which shows that the error carries no field or record context.
  EXPECT_EQ(cut.error().to_string(), "failed to fill whole buffer");
}

TEST(MotionTable, KinematicsHaveADebugFormNamingTheirFields) {
  const MotionCommandKinematics k{Vector3{1.5f, 0, 0}, std::nullopt};
  // A missing vector prints as None, and whole numbers keep one decimal, as in 0.0.
  EXPECT_EQ(bin::debug_string(k),
            "MotionCommandKinematics { velocity: Some(Vector3 { x: 1.5, y: 0.0, z: 0.0 }), omega: None }");
}
