/*
 * Checks the two string-keyed tables of a chat pose record: one leads from a typed command to a
 * pose name, the other from that pose name to the emote texts. `wave_table` writes one entry in
 * each, using the same pose as value in the first and key in the second.
 */
#include "kestrine_dat/file_type/chat_pose_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {
kestrine_common::bin::Bytes wave_table(std::string_view pose = "Wave") {
  ByteBuilder b;
  b.u32(0x0E000007).u16(1).u16(1);
  b.pstring16("*wave*");
  b.pstring16(pose);
  b.u16(1).u16(1);
  b.pstring16(pose);
  b.pstring16("You wave.");
  b.pstring16("waves.");
  return b.bytes();
}
}  // namespace

TEST(ChatPoseTable, PosesAndEmotes) {
  auto t = bin::unpack<ChatPoseTable>(wave_table());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, ChatPoseTable::FILE_ID);
  EXPECT_EQ(t->chat_pose_hash.at("*wave*"), "Wave");
  EXPECT_EQ(t->chat_emote_hash.at("Wave").my_emote, "You wave.");
  EXPECT_EQ(t->chat_emote_hash.at("Wave").other_emote, "waves.");
  EXPECT_EQ(*bin::pack(*t), wave_table());
  // Each table opens with two u16 values, so one zero u32 stands for an empty table.
  auto empty = bin::unpack<ChatPoseTable>(ByteBuilder().u32(0x0E000007).u32(0).u32(0).bytes());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->chat_pose_hash.empty());
  EXPECT_TRUE(empty->chat_emote_hash.empty());
}

TEST(ChatPoseTable, ShortReadsAndSharedRecordChecks) {
  // A pose name that needs no padding: a cut in the padding after the last pose would surface
  // in the next field, as the padding is skipped, not read.
  const auto bytes = wave_table("Waving");
  kestrine_test::expect_record_checks<ChatPoseTable>(bytes);
  // "waves." takes 2 length bytes and 6 characters, 8 in all with no padding, so dropping 2 bytes
  // cuts its text and the error must name other_emote.
  auto r = bin::unpack<ChatPoseTable>(std::span(bytes.data(), bytes.size() - 2));
  ASSERT_FALSE(r);
  const auto text = r.error().to_string();
  EXPECT_NE(text.find("While parsing field 'other_emote' in ChatEmoteData"), std::string::npos) << text;
  EXPECT_NE(text.find("While parsing field 'chat_emote_hash' in ChatPoseTable"), std::string::npos) << text;
}
