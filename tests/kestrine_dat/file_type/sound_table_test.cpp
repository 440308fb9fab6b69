#include "kestrine_dat/file_type/sound_table.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

namespace {
const Bytes SOUND_LIST = le(1u, 0x0A000001u, 0.5f, 0.25f, 0.8f, 77u);  // one entry, then the trailing word
}

TEST(SoundTable, ParsesAndLooksUpByCode) {
  const Bytes bytes = le(0x20000001u, 123u, 1, 9u, 1u, 2u, 3u, 1, 0x12u, SOUND_LIST);
  auto t = SoundTable::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, 0x20000001u);
  EXPECT_EQ(t->hash_key, 123u);
  ASSERT_EQ(t->hashes.size(), 1u);
  EXPECT_EQ(t->hashes.at(9), (std::array<std::uint32_t, 3>{1, 2, 3}));
  const auto* sounds = t->lookup(0x12);
  ASSERT_NE(sounds, nullptr);
  ASSERT_EQ(sounds->size(), 1u);
  EXPECT_EQ((*sounds)[0].wave_did, 0x0A000001u);
  EXPECT_EQ((*sounds)[0].priority, 0.5f);
  EXPECT_EQ((*sounds)[0].probability, 0.25f);
  EXPECT_EQ((*sounds)[0].volume, 0.8f);
  EXPECT_EQ(t->sounds.at(0x12).unknown, 77u);
  EXPECT_EQ(t->lookup(0x13), nullptr);
  EXPECT_EQ(kestrine_common::bin::pack(*t), bytes);
}

TEST(SoundTable, CountsAndRepeats) {
  // Counts of zero or below are empty maps.
  auto empty = SoundTable::unpack(le(0x20000001u, 0u, -3, -1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->hashes.empty());
  EXPECT_TRUE(empty->sounds.empty());
  // A repeated key keeps the later entry.
  auto repeated = SoundTable::unpack(le(0x20000001u, 0u, 2, 9u, 1u, 1u, 1u, 9u, 2u, 2u, 2u, 2, 0x12u, 0u, 5u, 0x12u,
                                        SOUND_LIST));
  ASSERT_TRUE(repeated) << repeated.error().to_string();
  EXPECT_EQ(repeated->hashes.at(9), (std::array<std::uint32_t, 3>{2, 2, 2}));
  EXPECT_EQ(repeated->lookup(0x12)->size(), 1u);
}

TEST(SoundTable, ShortTablesFailWithEndOfData) {
  const Bytes cases[] = {
      Bytes(11, 0),
      le(0x20000001u, 0u, 1, 9u, 1u),                  // hash entry cut
      le(0x20000001u, 0u, 0),                          // no sounds count
      le(0x20000001u, 0u, 0, 1, 0x12u, 0xFFFFFFFFu, 0x0A000001u),  // entry count far beyond the data
      le(0x20000001u, 0u, 0, 1, 0x12u, 0u),            // trailing word missing
  };
  for (const auto& bytes : cases) {
    auto t = SoundTable::unpack(bytes);
    ASSERT_FALSE(t) << bytes.size();
    EXPECT_TRUE(t.error().is_eof());
    EXPECT_EQ(t.error().to_string(), "failed to fill whole buffer");
  }
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(SoundTable, SharedRecordChecks) {
  SoundTable t;
  t.id = 0x20000001;
  t.hashes[1] = {2, 3, 4};
  t.sounds[5] = SoundData{{SoundEntry{0x0A000001, 1.0f, 0.5f, 0.25f}}, 9};
  kestrine_test::expect_record_checks<SoundTable>(*kestrine_common::bin::pack(t));
}
