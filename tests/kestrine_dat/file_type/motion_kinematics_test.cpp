/*
 * Checks a record that keeps the velocity and omega of motion cycles, grouped by motion table,
 * along with a default table for each setup. Some tests write, read and pack the record directly.
 * Others fill it through a builder, which takes single tables or a whole source and hands over the
 * result in finish. A lookup goes by table id first, then by a cycle key joined from style and
 * motion.
 */
#include "kestrine_dat/file_type/motion_kinematics.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "memory_source.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {

// Both orders must give the same content, because the determinism test packs the two results and
// compares the bytes. Anything added here has to be inserted in both orders too.
MotionKinematics example(bool reversed) {
  MotionKinematics k;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> defaults{{0x02000011, 0x09000011}, {0x02000012, 0x09000012}};
  if (reversed) std::reverse(defaults.begin(), defaults.end());
  for (auto [s, t] : defaults) k.setup_defaults.emplace(s, t);
  MotionTableKinematics table{0x09000011, 0x80000003, {}};
  // The four cycles cover each combination of the two optional vectors: velocity alone, omega
  // alone, both, and neither.
  std::vector<std::pair<std::uint32_t, MotionCommandKinematics>> cycles{
      {0x00030005, MotionCommandKinematics{Vector3{1, 0, 0}, std::nullopt}},
      {0x0003000D, MotionCommandKinematics{std::nullopt, Vector3{0, 0, 1.5f}}},
      {0x00030099, MotionCommandKinematics{Vector3{0, 1, 0}, Vector3{0, 0, 2}}},
      {0x00030001, MotionCommandKinematics{}}};
  if (reversed) std::reverse(cycles.begin(), cycles.end());
  for (auto& [key, c] : cycles) table.cycles.emplace(key, c);
  MotionTableKinematics other{0x09000001, 0x8000003D, {}};
  if (reversed) {
    k.tables.emplace(other.id, other);
    k.tables.emplace(table.id, table);
  } else {
    k.tables.emplace(table.id, table);
    k.tables.emplace(other.id, other);
  }
  return k;
}

}  // namespace

TEST(MotionKinematics, WritesAndReadsBack) {
  bin::Writer w;
  ASSERT_TRUE(example(false).write(w));
  const auto bytes = w.bytes();
  EXPECT_EQ(bytes[0], 'K');
  EXPECT_EQ(bytes[3], 'M');
  bin::Reader r(bytes);
  auto k = MotionKinematics::read(r);
  ASSERT_TRUE(k) << k.error().to_string();
  EXPECT_EQ(k->magic, MOTION_KINEMATICS_MAGIC);
  EXPECT_EQ(k->version, 1u);
  EXPECT_EQ(k->setup_defaults.at(0x02000012), 0x09000012u);
  // The style 3 moves to the upper half as 0x00030000, and the motion 0x45000005 is cut to its low
  // 20 bits, 0x00005. Joined, they give the stored key 0x00030005.
  const auto* walk = k->cycle_kinematics(0x09000011, 3, 0x45000005);
  ASSERT_NE(walk, nullptr);
  ASSERT_TRUE(walk->velocity);
  EXPECT_EQ(walk->velocity->x, 1.0f);
  EXPECT_FALSE(walk->omega);
  const auto* turn = k->cycle_kinematics(0x09000011, 3, 0x6500000D);
  ASSERT_NE(turn, nullptr);
  EXPECT_FALSE(turn->velocity);
  EXPECT_EQ(turn->omega->z, 1.5f);
  // A missing cycle in a known table and a missing table both give a null pointer, so callers need
  // only one check.
  EXPECT_EQ(k->cycle_kinematics(0x09000011, 3, 0x44000007), nullptr);
  EXPECT_EQ(k->cycle_kinematics(0x09000099, 3, 0x45000005), nullptr);
  // The style's upper bits fall away; the motion keeps 20 bits.
  EXPECT_NE(k->cycle_kinematics(0x09000011, 0x80000003, 0x00F00005), nullptr);
  kestrine_test::expect_record_checks<MotionKinematics>(bytes);
}

TEST(MotionKinematics, DeterministicAcrossInsertionOrders) {
  // Equal content has to pack to equal bytes, whichever entry was added first.
  EXPECT_EQ(*bin::pack(example(false)), *bin::pack(example(true)));
}

TEST(MotionKinematics, PresenceFlagsAndLayout) {
  // One table, one cycle with raw flags 0xFF: both vectors read, the other bits ignored.
  ByteBuilder b;
  // The header is the magic, the version, a count of 0 setup defaults and a count of 1 table.
  b.u32(MOTION_KINEMATICS_MAGIC).u32(1).u32(0).u32(1);
  // The table follows with its id, default style, cycle count and one cycle key, then the byte
  // that tells which vectors are present.
  b.u32(0x09000001).u32(0x8000003D).u32(1).u32(0x003D0005).u8(0xFF);
  b.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
  auto k = bin::unpack<MotionKinematics>(b.bytes());
  ASSERT_TRUE(k) << k.error().to_string();
  const auto& c = k->tables.at(0x09000001).cycles.at(0x003D0005);
  EXPECT_EQ(c.velocity->z, 3.0f);
  EXPECT_EQ(c.omega->x, 4.0f);
  auto again = *bin::pack(*k);
  EXPECT_EQ(again.size(), b.size());
  // Eight 32-bit words come before the flags byte, so it sits at offset 32. Velocity is bit 1 and
  // omega bit 2, which makes 3.
  EXPECT_EQ(again[4 * 8], 3);  // written back as both present
  // Magic and version are kept as read, not checked.
  auto odd = bin::unpack<MotionKinematics>(ByteBuilder().u32(7).u32(99).u32(0).u32(0).bytes());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->version, 99u);
  // A table keyed apart from its id would not read back: refused.
  MotionKinematics wrong;
  wrong.tables[5] = MotionTableKinematics{6, 0, {}};
  EXPECT_FALSE(bin::pack(wrong));
  // Short input is the end of data; the file's own records add no field context (a vector
  // names its own).
  auto cut = bin::unpack<MotionKinematics>(std::span(b.bytes().data(), b.size() - 1));
  // One byte less cuts into the last float of omega, so the failure happens inside a vector.
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof()) << cut.error().to_string();
  for (const auto& c : cut.error().contexts()) {
    EXPECT_NE(c.record, "MotionKinematics");
    EXPECT_NE(c.record, "MotionTableKinematics");
  }
}

TEST(MotionKinematics, BuiltFromMotionTables) {
  MotionTable t;
  t.id = 0x09000007;
  t.default_style = 0x8000003D;
  MotionData walk;
  walk.flags = 1;
  walk.velocity = Vector3{0, 1, 0};
  // Neither vector is set here, which makes this the cycle that the builder drops.
  MotionData still;
  t.cycles[0x003D0005] = walk;
  t.cycles[0x003D0003] = still;
  MotionKinematicsBuilder b;
  b.add_table(t);
  b.add_setup_default(0x02000001, 0x09000007);
  // The builder is moved from to get the result, so nothing may be added to it afterwards.
  auto k = std::move(b).finish();
  ASSERT_EQ(k.tables.size(), 1u);
  const auto& kt = k.tables.at(0x09000007);
  EXPECT_EQ(kt.default_style, 0x8000003Du);
  EXPECT_EQ(kt.cycles.size(), 1u);  // the cycle without velocity or omega is left out
  EXPECT_EQ(k.setup_defaults.at(0x02000001), 0x09000007u);
}

TEST(MotionKinematics, BuiltFromEveryMotionTableOfASource) {
  MotionTable t;
  t.id = 0x09000002;
  t.default_style = 0x8000003D;
  MotionData turn;
  // The flags must say 2 because this table is packed below, and packing refuses motion data whose
  // flags disagree with the vectors it holds.
  turn.flags = 2;
  turn.omega = Vector3{0, 0, 1};
  t.cycles[0x003D000D] = turn;
  kestrine_test::MemorySource src;
  src.add(std::string(EOR_PORTAL_NAMESPACE), 0x09000002, *bin::pack(t));
  // Three bytes could not be parsed as a table, so the success of add_source shows that this entry
  // was never tried.
  src.add(std::string(EOR_PORTAL_NAMESPACE), 0x0E000001, {1, 2, 3});  // not a motion table
  MotionKinematicsBuilder b;
  ASSERT_TRUE(b.add_source(src));
  auto k = std::move(b).finish();
  ASSERT_EQ(k.tables.size(), 1u);
  EXPECT_TRUE(k.setup_defaults.empty());
  // The style 0x3D and the motion 0x0D join to the stored key 0x003D000D.
  EXPECT_EQ(k.cycle_kinematics(0x09000002, 0x3D, 0x0D)->omega->z, 1.0f);
  // A motion table that does not parse is an error naming it.
  src.add(std::string(EOR_PORTAL_NAMESPACE), 0x09000003, {1, 2, 3});
  // The first builder has given up its contents in finish, so the failing pass starts with a fresh
  // one.
  MotionKinematicsBuilder bad;
  auto r = bad.add_source(src);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("09000003"), std::string::npos) << r.error().to_string();
}
