/*
 * Packs EnvCell values and reads them back to pin the layout, the link between the flags and the
 * optional parts, and the errors for bad input. Tests start from basic_cell, fill in the parts
 * they need and pass the cell through repacked or the shared helpers. The flags must be set by
 * hand to match the parts, since pack refuses a mismatch instead of correcting it. Byte offsets in
 * the tests follow from the field order, so a layout change means recomputing them.
 */
#include "kestrine_dat/file_type/env_cell.hpp"

#include <gtest/gtest.h>

#include "geometry_gen.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::Rng;

namespace {

auto unpack_cell = [](std::span<const std::uint8_t> b) { return EnvCell::unpack(b); };

EnvCell basic_cell(std::uint32_t flags) {
  EnvCell c;
  c.id = 0xA9B40100;
  c.flags = flags;
  c.cell_id = 0xA9B40100;
  c.environment_id = 0x0D01;
  c.position = Frame{{1, 2, 3}, {1, 0, 0, 0}};
  return c;
}

// Returns the cell after one trip through bytes. ASSERT macros need a void function, so failures
// are recorded with EXPECT, and a cell that can't be read back yields a default one for the caller
// to go on with.
EnvCell repacked(const EnvCell& c) {
  auto raw = c.pack();
  EXPECT_TRUE(raw) << raw.error().to_string();
  auto back = EnvCell::unpack(*raw);
  EXPECT_TRUE(back) << back.error().to_string();
  return back ? *back : EnvCell{};
}

}  // namespace

TEST(EnvCell, OptionalPartsFollowTheFlags) {
  auto with_stab = basic_cell(EnvCellFlags::HAS_STATIC_OBJS);
  with_stab.static_objects = {Stab{0x02001234, Frame{}}};
  auto back = repacked(with_stab);
  EXPECT_EQ(back.flags, 0x2u);
  ASSERT_EQ(back.static_objects.size(), 1u);
  EXPECT_EQ(back.static_objects[0].stab_id, 0x02001234u);
  EXPECT_FALSE(back.restriction_obj);

  auto restricted = basic_cell(EnvCellFlags::HAS_RESTRICTION_OBJ);
  restricted.restriction_obj = 0xCAFEF00D;
  back = repacked(restricted);
  EXPECT_EQ(back.restriction_obj, 0xCAFEF00Du);
  EXPECT_TRUE(back.static_objects.empty());

  auto outside = basic_cell(EnvCellFlags::SEEN_OUTSIDE);
  // Three u32s, 4 bytes of counts, two u16s and a 28-byte frame (seven floats) make 48. An
  // unannounced static object list leaves out even its count.
  EXPECT_EQ(outside.pack()->size(), 12u + 4 + 4 + 28);
  back = repacked(outside);
  EXPECT_TRUE(back.static_objects.empty());
  EXPECT_FALSE(back.restriction_obj);
}

TEST(EnvCell, FlagsThatDisagreeWithThePartsHeldAreRefused) {
  // Unannounced parts would be dropped; an announced, missing restriction object would cut
  // the file short.
  auto unannounced_stab = basic_cell(EnvCellFlags::SEEN_OUTSIDE);
  unannounced_stab.static_objects = {Stab{}};
  auto unannounced_restriction = basic_cell(0);
  unannounced_restriction.restriction_obj = 1;
  auto missing_restriction = basic_cell(EnvCellFlags::HAS_RESTRICTION_OBJ);
  for (const auto* c : {&unannounced_stab, &unannounced_restriction, &missing_restriction}) {
    bin::Writer w;
    auto res = c->pack(w);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_NE(res.error().message().find("EnvCell flags"), std::string::npos) << res.error().message();
    // The flags are checked before the first write, so a refused cell leaves the caller's writer
    // untouched.
    EXPECT_EQ(w.pos(), 0u);
  }
  // Announced but empty static objects are fine: a count of 0.
  EXPECT_TRUE(basic_cell(EnvCellFlags::HAS_STATIC_OBJS).pack());
}

TEST(EnvCell, PruneDropsOnlyTheSurfaces) {
  auto c = basic_cell(0);
  c.surfaces = {1, 2, 3};
  c.cell_refs = {0x0101};
  c.prune();
  const auto back = repacked(c);
  EXPECT_TRUE(back.surfaces.empty());
  EXPECT_EQ(back.environment_id, 0x0D01);
  EXPECT_EQ(back.cell_refs, (std::vector<std::uint16_t>{0x0101}));
}

TEST(EnvCell, NothingIsAlignedAfterAnOddSurfaceCount) {
  auto c = basic_cell(0);
  c.surfaces = {1, 2, 3};
  c.environment_id = 0xBEEF;
  const auto raw = *c.pack();
  // The counts end at 16 and three u16 surfaces take 6 bytes, so environment_id sits at 22, low
  // byte first. Padding to a multiple of 4 would have moved it to 24. After it and one more u16,
  // the position starts at 26, which isn't a multiple of 4 either; hence the memcpy below.
  EXPECT_EQ(raw[22], 0xEF);
  EXPECT_EQ(raw[23], 0xBE);
  float x;
  std::memcpy(&x, raw.data() + 26, 4);
  EXPECT_EQ(x, 1.0f);
}

TEST(EnvCell, CountsBeyondTheirWidthFailToPack) {
  struct Case {
    const char* what;
    std::size_t surfaces, portals, refs;
    std::uint64_t pos;  // where the failing count was due
  };
  // The surface and portal counts are one byte wide and the cell ref count is two, so 256 and
  // 65536 are the first values that don't fit. The three counts follow the 12-byte header at 12,
  // 13 and 14, and the error must point at the one that failed.
  const Case cases[] = {{"surfaces", 256, 0, 0, 12}, {"portals", 0, 256, 0, 13}, {"cell refs", 0, 0, 65536, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cell = basic_cell(0);
    cell.surfaces.resize(c.surfaces);
    cell.cell_portals.resize(c.portals);
    cell.cell_refs.resize(c.refs);
    auto raw = cell.pack();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_EQ(raw.error().message(), "out of range integral type conversion attempted");
    EXPECT_EQ(raw.error().pos(), c.pos);
  }
  // The largest counts that fit must still pack and read back.
  auto most = basic_cell(0);
  most.surfaces.resize(255);
  most.cell_portals.resize(255);
  most.cell_refs.resize(65535);
  EXPECT_EQ(repacked(most).cell_refs.size(), 65535u);
}

TEST(EnvCell, RandomCellsRoundTrip) {
  Rng rng(77);
  for (int i = 0; i < 300; ++i) {
    auto c = kestrine_test::random_env_cell(rng);
    kestrine_test::expect_stable_bytes(c, unpack_cell);
    c.prune();
    kestrine_test::expect_stable_bytes(c, unpack_cell);
    // The helper's failures don't end this loop, so stop at the first bad cell instead of
    // repeating the report up to 300 times.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(EnvCell, TruncationsEndWithEndOfDataAndNameThePlainRecords) {
  auto c = basic_cell(EnvCellFlags::HAS_STATIC_OBJS | EnvCellFlags::HAS_RESTRICTION_OBJ);
  c.surfaces = {1, 2, 3};
  c.cell_portals = {CellPortal{1, 2, 3, 4}};
  c.cell_refs = {5};
  c.static_objects = {Stab{0x02000001, Frame{}}};
  c.restriction_obj = 9;
  const auto raw = *c.pack();
  kestrine_test::expect_every_truncation_fails_with_eof(raw, unpack_cell);

  // Header, counts, three surfaces, two u16s and the frame put the first portal at 54. Its 8
  // bytes, one 2-byte cell ref and the 4-byte static object count put the first stab at 68. Both
  // sums depend on the part sizes chosen above.
  const std::size_t portal_at = 12 + 4 + 6 + 4 + 28;
  const std::size_t stab_at = portal_at + 8 + 2 + 4;
  struct Case {
    std::size_t length;
    const char* context;
  };
  // Each length ends inside the named field: the portal's u16s are cut after one byte, stab_id
  // after two of its four, and position two bytes in.
  const Case cases[] = {{portal_at + 1, "'flags' in CellPortal"},        {portal_at + 3, "'polygon_id' in CellPortal"},
                        {portal_at + 5, "'other_cell_id' in CellPortal"}, {portal_at + 7, "'other_portal_id' in CellPortal"},
                        {stab_at + 2, "'stab_id' in Stab"},               {stab_at + 6, "'position' in Stab"}};
  for (const auto& k : cases) {
    auto cut = EnvCell::unpack(std::span(raw.data(), k.length));
    ASSERT_FALSE(cut);
    const auto text = cut.error().to_string();
    EXPECT_NE(text.find(std::string("While parsing field ") + k.context), std::string::npos) << text;
  }
  // A static object count far beyond the data.
  auto wild = raw;
  // The byte before the first stab is the high byte of the little-endian count, so a count of 1
  // becomes 0x7F000001.
  wild[stab_at - 1] = 0x7F;
  kestrine_test::expect_wild_count_fails_small(wild, unpack_cell);
}

TEST(EnvCell, SurfaceIndicesNameSurfaceFiles) {
  // The 16-bit index fills the low half of the id and 0x08000000 is the fixed upper part, so even
  // 0xFFFF doesn't spill into it.
  EXPECT_EQ(surface_did_for_envcell_index(0x0123), 0x08000123u);
  EXPECT_EQ(surface_did_for_envcell_index(0xFFFF), 0x0800FFFFu);
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(EnvCell, SharedRecordChecks) {
  kestrine_test::expect_record_checks_on_generated<EnvCell>([](auto& rng) { return kestrine_test::random_env_cell(rng); });
}
