/*
 * Checks the scene record: an id, a count and then placements of 76 bytes each. The helper
 * placement builds one with recognisable first and last words, and with appends it to a head, so
 * nested calls make longer scenes. The tests look at order, length and round trips, and expect a
 * failed read to leave the reader where it started.
 */
#include "kestrine_dat/file_type/scene.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;
using kestrine_test::le;

namespace {
// A placement whose first field is `first` and last `last`, zeros between.
Bytes placement(std::uint32_t first, std::uint32_t last) {
  Bytes p = le(first);
  // The last word starts at byte 72, so a placement takes 76 bytes and a scene with one of them 8
  // + 76 = 84.
  p.resize(72, 0);
  const auto tail = le(last);
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}
Bytes with(Bytes head, const Bytes& more) {
  head.insert(head.end(), more.begin(), more.end());
  return head;
}
}  // namespace

TEST(Scene, CountZeroIsEmpty) {
  const auto bytes = le(0x12000042u, 0u);
  bin::Reader r(bytes);
  auto s = Scene::unpack(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 0x12000042u);
  EXPECT_TRUE(s->objects.empty());
  EXPECT_EQ(r.pos(), 8u);
}

TEST(Scene, PlacementsInFileOrder) {
  const auto one = with(le(0x12000042u, 1u), placement(0x0100AAAA, 0xDEADBEEF));
  ASSERT_EQ(one.size(), 84u);
  auto s = Scene::unpack(one);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->objects.size(), 1u);
  EXPECT_EQ(s->objects[0].object_id, 0x0100AAAAu);
  EXPECT_EQ(s->objects[0].int_params[2], 0xDEADBEEFu);
  // The orientation is all zeros, which is no valid rotation; the read has to keep it as stored.
  EXPECT_EQ(s->objects[0].base_frame.orientation.w, 0.0f);

  auto three = with(with(with(le(0x12000043u, 3u), placement(0x01000001, 1)), placement(0x02000002, 2)),
                    placement(0x01000003, 3));
  bin::Reader r(three);
  auto t = Scene::unpack(r);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->objects.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t->objects[i].int_params[2], i + 1);
  EXPECT_EQ(t->objects[1].object_id, 0x02000002u);
  EXPECT_EQ(r.pos(), three.size());
  EXPECT_EQ(*bin::pack(*t), three);
}

TEST(Scene, FailuresAreWhole) {
  struct Case {
    Bytes bytes;
    std::string_view what;
  };
  const Case cases[] = {
      {le(0x12000042u), "no count"},
      {le(std::uint16_t{1}), "short id"},
      {with(le(0x12000042u, 2u), placement(1, 2)), "second placement missing"},
      {with(le(0x12000042u, 0xFFFFFFF0u), placement(1, 2)), "count far beyond the data"},
  };
  for (const auto& c : cases) {
    bin::Reader r(c.bytes);
    auto s = Scene::unpack(r);
    ASSERT_FALSE(s) << c.what;
    EXPECT_TRUE(s.error().is_eof()) << c.what;
    // The position is back at 0 even where the id or a whole placement had been read, so a caller
    // never sees a half-consumed record.
    EXPECT_EQ(r.pos(), 0u) << c.what;
  }
  EXPECT_EQ(Scene::unpack(le(0x12000042u)).error().to_string(), "failed to fill whole buffer");
  // 2147483647 placements of 76 bytes would need about 163 GB, while the data holds one.
  kestrine_test::expect_wild_count_fails_small(with(le(0x12000042u, 0x7FFFFFFFu), placement(1, 2)),
                                               [](std::span<const std::uint8_t> b) { return Scene::unpack(b); });
}

TEST(Scene, SharedRecordChecks) {
  kestrine_test::expect_record_checks<Scene>(with(with(le(0x12000001u, 2u), placement(0x01000001, 7)), placement(0x02000001, 8)));
}
