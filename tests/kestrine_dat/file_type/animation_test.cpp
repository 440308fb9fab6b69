/*
 * Exercises animation records from both sides: hand-laid little-endian bytes that must parse, and
 * an in-memory value that must pack and read back the same. `small` fixes the layout independently
 * of the writer, while `walk` adds what `small` lacks, a second part, a second pose and hooks, and
 * takes its bytes from `bin::pack`. The failure tests shorten or corrupt such bytes, or make the
 * value's counts disagree with its lists, and check which error comes back.
 */
#include "kestrine_dat/file_type/animation.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;
using kestrine_test::le;

namespace {
// One part, one pose; with `flags` bit 0x1 a whole-object frame at (1, 2, 3) comes first.
Bytes small(std::uint32_t flags) {
  // The header is id, flags, part count and pose count, 16 bytes. A frame is seven floats, the
  // origin and then the orientation with w first, 28 bytes.
  Bytes b = le(0x03001234u, flags, 1u, 1u);
  if (flags & 1) {
    const auto pos = le(1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    b.insert(b.end(), pos.begin(), pos.end());
  }
  // A pose is one frame per part followed by its hook count, which is present even when it is 0.
  const auto pose = le(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0u);
  b.insert(b.end(), pose.begin(), pose.end());
  return b;
}

Animation walk() {
  Animation a;
  a.id = 0x03000001;
  a.flags = Animation::HAS_POS_FRAMES;
  a.num_parts = 2;
  a.num_frames = 2;
  // Both lists must hold num_frames entries, and each pose num_parts frames, or `bin::pack`
  // refuses the value.
  a.pos_frames = {Frame{Vector3{0, 0, 0}, Quaternion{}}, Frame{Vector3{0, 0.5f, 0}, Quaternion{}}};
  for (int i = 0; i < 2; ++i) {
    AnimationFrame pose;
    pose.frames = {Frame{}, Frame{Vector3{0, 0, 1.0f + 0.25f * static_cast<float>(i)}, Quaternion{}}};
    a.part_frames.push_back(pose);
  }
  a.part_frames[1].hooks.push_back(AnimationHook{1, 1, Bytes{1, 0, 0, 0x0A}});
  a.part_frames[1].hooks.push_back(AnimationHook{AnimationHook::REPLACE_OBJECT, -1, Bytes{1, 2, 0, 0}});
  return a;
}
}  // namespace

TEST(Animation, PosFramesFollowTheFlag) {
  const auto with = small(1);
  // 16 header + 28 whole-object frame + 32 pose (28 + 4 for the hook count) = 76; without the
  // whole-object frame it is 48.
  ASSERT_EQ(with.size(), 76u);
  bin::Reader r(with);
  auto a = Animation::read(r);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(r.pos(), 76u);
  EXPECT_EQ(a->id, 0x03001234u);
  ASSERT_EQ(a->pos_frames.size(), 1u);
  EXPECT_EQ(a->pos_frames[0].origin.y, 2.0f);
  EXPECT_EQ(a->pos_frames[0].orientation.w, 1.0f);
  ASSERT_EQ(a->part_frames.size(), 1u);
  ASSERT_EQ(a->part_frames[0].frames.size(), 1u);
  EXPECT_TRUE(a->part_frames[0].hooks.empty());

  const auto without = small(0);
  ASSERT_EQ(without.size(), 48u);
  auto b = bin::unpack<Animation>(without);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->pos_frames.empty());
  EXPECT_EQ(b->part_frames.size(), 1u);
}

TEST(Animation, OnlyThePosFramesBitSurvives) {
  auto with = small(0xFFFFFFFFu);
  auto a = bin::unpack<Animation>(with);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->flags, 1u);
  EXPECT_EQ(a->pos_frames.size(), 1u);
  auto without = small(0xFFFFFFFEu);
  auto b = bin::unpack<Animation>(without);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->flags, 0u);
  EXPECT_EQ(*bin::pack(*b), small(0));
}

TEST(Animation, HooksAndFramesReadBack) {
  const auto bytes = *bin::pack(walk());
  auto a = bin::unpack<Animation>(bytes);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_EQ(a->part_frames[1].hooks.size(), 2u);
  EXPECT_EQ(a->part_frames[1].hooks[1].direction, -1);
  EXPECT_EQ(a->part_frames[1].frames[1].origin.z, 1.25f);
  EXPECT_EQ(*bin::pack(*a), bytes);
}

TEST(Animation, FailuresAreEndOfDataOrTheHookError) {
  const auto whole = small(1);
  // 20 bytes hold the header and a single float, so the data ends inside the first frame.
  auto cut = bin::unpack<Animation>(std::span(whole.data(), 20));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
  ASSERT_FALSE(cut.error().contexts().empty());  // inside the whole-object frame
  EXPECT_NE(cut.error().contexts().back().record, "Animation");

  // With zero parts the pose starts straight at its hook count: one hook, type 27 (0x1B),
  // direction 0.
  auto bad_hook = le(0x03000001u, 0u, 0u, 1u, 1u, 27u, 0);
  auto h = bin::unpack<Animation>(bad_hook);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "Unsupported AnimationHook type: 0x0000001B");

  // The huge count is in turn the pose count, the pose count with whole-object frames on, and the
  // part count.
  for (const auto& wild : {le(0x03000001u, 0u, 0u, 0xFFFFFFF0u, 0u, 0u), le(0x03000001u, 1u, 0u, 0xFFFFFFF0u, 0u, 0u),
                           le(0x03000001u, 0u, 0xFFFFFFF0u, 1u, 0u, 0u)}) {
    kestrine_test::expect_wild_count_fails_small(wild, [](std::span<const std::uint8_t> b) { return bin::unpack<Animation>(b); });
  }
}

TEST(Animation, RefusesToWriteListsThatWouldNotReadBack) {
  struct Case {
    void (*damage)(Animation&);
    const char* what;
  } cases[] = {
      {[](Animation& a) { a.flags = 0; }, "pos_frames"},
      {[](Animation& a) { a.pos_frames.pop_back(); }, "pos_frames"},
      {[](Animation& a) { a.part_frames.pop_back(); }, "part_frames"},
      {[](Animation& a) { a.part_frames[0].frames.pop_back(); }, "pose 0"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh value, so the refusal can come only from that one mismatch.
    auto a = walk();
    c.damage(a);
    auto out = bin::pack(a);
    ASSERT_TRUE(kestrine_test::fails_saying(out, c.what));
  }
}

TEST(Animation, SharedRecordChecks) {
  kestrine_test::expect_record_checks<Animation>(*bin::pack(walk()));
  kestrine_test::expect_record_checks<Animation>(small(0));
}
