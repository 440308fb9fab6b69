#include "kestrine_dat/weenie.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;
namespace props = kestrine_common::properties;

namespace {
std::uint16_t u16(int v) { return static_cast<std::uint16_t>(v); }
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }
const Bytes kReserved = {0xDE, 0xAD, 0xBE, 0xEF};
}  // namespace

TEST(Weenie, EmptyBucketsCarryNoProperties) {
  const auto bytes = le(0x1234u, 3u, kReserved, u16(0), u16(0), u16(0), u16(0), u16(0), u16(0), u16(0), 0xFFu);
  auto t = Weenie::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->class_id, 0x1234u);
  EXPECT_EQ(t->weenie_type, 3u);
  EXPECT_TRUE(t->properties.empty());
}

TEST(Weenie, TheLongName) {
  const Bytes name(65536, 'X');
  const auto bytes = le(0xAABBCCDDu, 1u, kReserved, u16(0), u16(0), u16(0), u16(0), u16(1), 1u, u16(0xFFFF), 65536u,
                        name, u16(0), u16(0));
  auto t = Weenie::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->class_id, 0xAABBCCDDu);
  EXPECT_EQ(t->properties.strings.at(*props::PropertyString::from_repr(1)), std::string(65536, 'X'));
  EXPECT_TRUE(t->properties.data_ids.empty());
  EXPECT_TRUE(t->properties.instance_ids.empty());
  // The string ends on a multiple of four: the two identifier counts follow at once.
  auto cut = Weenie::unpack(std::span(bytes).first(bytes.size() - 1));
  ASSERT_FALSE(cut);
}

TEST(Weenie, EveryFamilyKnownAndUnknownNumbers) {
  const auto bytes = le(1u, 1u, kReserved,
                        // ints: 390 known, 391 unknown, 9015 known
                        u16(3), 390u, 7, 391u, 8, 9015u, -9,
                        // int64s: 8 known, 9 unknown
                        u16(2), 8u, std::int64_t{1} << 40, 9u, std::int64_t{5},
                        // bools: a byte of 2 is true, 131 unknown
                        u16(2), 130u, u8(2), 131u, u8(1),
                        // floats: 0 known, 8005 unknown
                        u16(2), 0u, 1.5, 8005u, 2.5,
                        // strings: an unknown number is dropped; "Hi" then padding
                        u16(2), 1u, u16(2), u8('H'), u8('i'), 53u, u16(1), u8('z'), u8(0),
                        // data ids: zero removes what an earlier entry set
                        u16(3), 1u, 0x06000001u, 8u, 0x06000002u, 8u, 0u,
                        // instance ids
                        u16(2), 8000u, 5u, 46u, 6u);
  auto t = Weenie::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  const auto& p = t->properties;
  EXPECT_EQ(p.ints.size(), 2u);
  EXPECT_EQ(p.ints.at(*props::PropertyInt::from_repr(390)), 7);
  EXPECT_EQ(p.ints.at(*props::PropertyInt::from_repr(9015)), -9);
  EXPECT_EQ(p.int64s.size(), 1u);
  EXPECT_EQ(p.int64s.at(*props::PropertyInt64::from_repr(8)), std::int64_t{1} << 40);
  EXPECT_EQ(p.bools.size(), 1u);
  EXPECT_TRUE(p.bools.at(*props::PropertyBool::from_repr(130)));
  EXPECT_EQ(p.floats.size(), 1u);
  EXPECT_EQ(p.strings.size(), 1u);
  EXPECT_EQ(p.strings.at(*props::PropertyString::from_repr(1)), "Hi");
  EXPECT_EQ(p.data_ids.size(), 1u);
  EXPECT_EQ(p.data_ids.at(*props::PropertyDataId::from_repr(1)), 0x06000001u);
  EXPECT_EQ(p.instance_ids.size(), 1u);

  // Written back: the known properties only, read again as the same store.
  auto again = bin::pack(*t);
  ASSERT_TRUE(again);
  auto back = Weenie::unpack(*again);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->properties, p);
  kestrine_test::expect_record_checks<Weenie>(*again);
}

TEST(Weenie, ShortDataIsEndOfData) {
  for (const auto& bytes : {le(1u, 1u), le(1u, 1u, kReserved), le(1u, 1u, kReserved, u16(1), 1u),
                            le(1u, 1u, kReserved, u16(0), u16(0), u16(0), u16(0), u16(1), 1u, u16(5), u8('a'))}) {
    auto t = Weenie::unpack(bytes);
    ASSERT_FALSE(t);
    // The reader's own error, with no context of the template's (a cut string included).
    const auto* e = t.error().get<DatError::BinRead>();
    ASSERT_NE(e, nullptr) << t.error().to_string();
    EXPECT_TRUE(e->error.is_eof()) << t.error().to_string();
    EXPECT_TRUE(e->error.contexts().empty()) << t.error().to_string();
  }
}
