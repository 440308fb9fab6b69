/*
 * Checks the binary layout of Polygon, SWVertex and CVertexArray, where counts, flags and a type
 * word decide which bytes follow. Small helpers assemble raw input, which is read, checked for how
 * far the reader moved, and packed again. Other cases hand pack inconsistent records or give
 * unpack truncated input and huge counts, and random records must survive a round trip unchanged.
 */
#include "kestrine_dat/graphics.hpp"

#include <gtest/gtest.h>

#include "geometry_gen.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::Rng;

namespace {

bin::Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
bin::Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
bin::Bytes cat(std::initializer_list<bin::Bytes> parts) {
  bin::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A vertex with one texture coordinate pair whose origin x is `x`.
bin::Bytes vertex_bytes(std::uint16_t id, float x) {
  // After the id and pair count come 24 fixed bytes and 8 for the one coordinate pair, 32 in all.
  bin::Bytes v = cat({le16(id), le16(1), bin::Bytes(4 * 8, 0)});
  // Offset 4 skips the two 16-bit fields, landing on the origin's x.
  std::memcpy(v.data() + 4, &x, 4);
  return v;
}

}  // namespace

TEST(Polygon, SizeFollowsFlagsAndSideMode) {
  struct Case {
    std::uint8_t num_vertices, draw_flags;
    std::int32_t side_mode;
    std::size_t size;
  };
  // The head is 10 bytes and each vertex adds a 2-byte id. Positive indices add a byte per vertex
  // unless flag 0x04 is set; negative ones do so only in side mode 2 without flag 0x08. Three
  // vertices with no flags in mode 2 take 10 + 6 + 3 + 3 = 22.
  const Case cases[] = {
      {0, 0x00, 2, 10}, {0, 0xFF, 0, 10},  // the head alone, whatever the flags
      {3, 0x00, 0, 19}, {3, 0x00, 2, 22}, {3, 0x08, 2, 19}, {3, 0x04, 0, 16}, {3, 0x0C, 2, 16}, {3, 0x04, 2, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.num_vertices) << " vertices, flags " << int(c.draw_flags)
                                    << ", side mode " << c.side_mode);
    bin::Bytes raw = {c.num_vertices, c.draw_flags};
    auto sm = le32(static_cast<std::uint32_t>(c.side_mode));
    raw.insert(raw.end(), sm.begin(), sm.end());
    raw.resize(c.size, 0x01);
    raw.push_back(0xEE);  // not part of the polygon
    bin::Reader r(raw);
    auto p = bin::read<Polygon>(r);
    ASSERT_TRUE(p) << p.error().to_string();
    // Stopping right before the 0xEE byte shows that the size came from the fields, not from the
    // end of the buffer.
    EXPECT_EQ(r.pos(), c.size);
    EXPECT_EQ(p->vertex_ids.size(), c.num_vertices);
    raw.pop_back();
    EXPECT_EQ(*bin::pack(*p), raw);
  }
}

TEST(Polygon, TruncationIsPlainEndOfData) {
  Polygon p{.num_vertices = 3, .draw_flags = 0, .side_mode = 2, .pos_surface = 0, .neg_surface = -1,
            .vertex_ids = {0, 1, 2}, .pos_uv_indices = {0, 0, 0}, .neg_uv_indices = {1, 1, 1}};
  const auto raw = *bin::pack(p);
  ASSERT_EQ(raw.size(), 22u);
  kestrine_test::expect_every_truncation_fails_with_eof(raw, [](auto b) { return bin::unpack<Polygon>(b); });
  // Byte 15 falls inside the vertex ids (10 to 15), yet the error carries no field context, unlike
  // those of SWVertex.
  auto cut = bin::unpack<Polygon>(std::span(raw.data(), 15));
  EXPECT_TRUE(cut.error().contexts().empty());
}

TEST(Polygon, ListsThatDisagreeWithTheirCountsAreRefused) {
  Polygon base;
  base.num_vertices = 3;
  base.vertex_ids = {0, 1, 2};
  base.pos_uv_indices = {0, 0, 0};
  Polygon short_ids = base, short_pos = base, short_neg = base;
  short_ids.vertex_ids.pop_back();
  short_pos.pos_uv_indices = {0};
  short_neg.side_mode = Polygon::SIDE_MODE_BOTH;  // neg_uv_indices now stored, but empty
  for (const auto* p : {&short_ids, &short_pos, &short_neg}) {
    auto raw = bin::pack(*p);
    ASSERT_FALSE(raw);
    EXPECT_NE(raw.error().message().find("Polygon has num_vertices 3 but"), std::string::npos) << raw.error().message();
  }
  // Lists the flags leave out are not written, whatever they hold.
  Polygon unstored = base;
  unstored.draw_flags = Polygon::NO_POS_UVS;
  unstored.pos_uv_indices = {9};
  // Head plus three ids is 10 + 6; the single stray index is neither written nor checked against
  // num_vertices.
  EXPECT_EQ(bin::pack(unstored)->size(), 16u);

  SWVertex v;
  v.num_uvs = 2;
  v.uvs = {{0, 0}};
  auto raw = bin::pack(v);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "SWVertex has num_uvs 2 but 1 uvs");
}

TEST(CVertexArray, OtherVertexTypesCarryNoBodies) {
  // The stored count of 5 is read but no vertex follows for type 2, so the reader stops after the
  // two words.
  const auto raw = cat({le32(2), le32(5), bin::Bytes{0xAA, 0xBB}});
  bin::Reader r(raw);
  auto a = bin::read<CVertexArray>(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(r.pos(), 8u);
  EXPECT_EQ(a->vertex_type, 2u);
  EXPECT_TRUE(a->vertices.empty());
  // The count is written from the vertices held, so 5 comes back as 0.
  EXPECT_EQ(*bin::pack(*a), cat({le32(2), le32(0)}));
}

TEST(CVertexArray, IdsComeBackAscendingAndRepeatsCollapse) {
  // Stored ids 2, 0, 1: three vertices written back as 0, 1, 2.
  auto a = bin::unpack<CVertexArray>(
      cat({le32(1), le32(3), vertex_bytes(2, 2.0f), vertex_bytes(0, 0.0f), vertex_bytes(1, 1.0f)}));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*bin::pack(*a), cat({le32(1), le32(3), vertex_bytes(0, 0.0f), vertex_bytes(1, 1.0f), vertex_bytes(2, 2.0f)}));

  // Id 7 twice: the later vertex stays and the count shrinks by one.
  auto b = bin::unpack<CVertexArray>(cat({le32(1), le32(2), vertex_bytes(7, 1.0f), vertex_bytes(7, 9.0f)}));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->vertices.size(), 1u);
  EXPECT_EQ(b->vertices.at(7).origin.x, 9.0f);
  EXPECT_EQ(*bin::pack(*b), cat({le32(1), le32(1), vertex_bytes(7, 9.0f)}));
}

TEST(CVertexArray, ShortVertexBodyNamesTheVertexField) {
  // num_uvs 3 but the buffer ends after the second pair.
  auto raw = cat({le32(1), le32(1), le16(0), le16(3), bin::Bytes(24 + 16, 0)});
  bin::Reader r(raw);
  auto a = bin::read<CVertexArray>(r);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is_eof());
  const auto text = a.error().to_string();
  EXPECT_NE(text.find("While parsing field 'uvs' in SWVertex"), std::string::npos) << text;
  EXPECT_NE(text.find("While parsing field 'u' in Vec2Duv"), std::string::npos) << text;
  // A failed read puts the reader back where it began, though a count and part of a vertex had
  // been consumed.
  EXPECT_EQ(r.pos(), 0u);

  auto head = bin::unpack<CVertexArray>(cat({le32(1), le32(1), le16(0), bin::Bytes{0x01}}));
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().to_string().find("While parsing field 'num_uvs' in SWVertex"), std::string::npos);
}

TEST(CVertexArray, HugeCountEndsWithEndOfData) {
  kestrine_test::expect_wild_count_fails_small(cat({le32(1), le32(0xFFFFFFFF), vertex_bytes(0, 1.0f)}),
                                               [](auto b) { return bin::unpack<CVertexArray>(b); });
  // A vertex claiming 0xFFFF texture coordinate pairs.
  kestrine_test::expect_wild_count_fails_small(cat({le32(1), le32(1), le16(0), le16(0xFFFF), bin::Bytes(40, 0)}),
                                               [](auto b) { return bin::unpack<CVertexArray>(b); });
}

TEST(Graphics, RandomRecordsRoundTripBitForBit) {
  Rng rng(41);
  for (int i = 0; i < 200; ++i) {
    const auto a = kestrine_test::random_vertex_array(rng);
    const auto raw = *bin::pack(a);
    auto back = bin::unpack<CVertexArray>(raw);
    ASSERT_TRUE(back) << back.error().to_string();
    // Packed bytes are compared instead of fields, since a float NaN would not equal itself.
    ASSERT_EQ(*bin::pack(*back), raw);

    const auto p = kestrine_test::random_polygon(rng);
    const auto praw = *bin::pack(p);
    auto pback = bin::unpack<Polygon>(praw);
    ASSERT_TRUE(pback);
    ASSERT_EQ(*bin::pack(*pback), praw);
  }
}
