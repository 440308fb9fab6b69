/*
 * Checks key map records, whose three lists (devices, meta keys, input maps) each start with a
 * signed 32-bit count. `default_map` gives a record with two devices and the other lists empty;
 * the failure tests start from an empty name and a zeroed guid, then stop or go wrong at a chosen
 * point in the lists. Errors inside a held record must name that record's field, while KeyMap adds
 * no context.
 */
#include "kestrine_dat/file_type/keymap.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

namespace {
Bytes guid(std::uint8_t seed) {
  Bytes g(16);
  // Consecutive bytes from the seed, such as 0xA0 to 0xAF; the seeds used here give ranges that do
  // not overlap, so a misplaced read shows up.
  for (std::size_t i = 0; i < 16; ++i) g[i] = static_cast<std::uint8_t>(seed + i);
  return g;
}
Bytes default_map() {
  const std::string name = "DefaultMap";
  // The name has a one-byte length and no padding, so the guid follows directly at offset 15.
  return le(0x14000002u, std::uint8_t{10}, Bytes(name.begin(), name.end()), guid(0xA0), 2, std::uint8_t{1}, guid(0x10),
            std::uint8_t{2}, guid(0x20), 0, 0);
}
}  // namespace

TEST(KeyMap, ReadsDevicesAndAnEmptyRest) {
  auto k = KeyMap::unpack(default_map());
  ASSERT_TRUE(k) << k.error().to_string();
  EXPECT_EQ(k->id, 0x14000002u);
  EXPECT_EQ(k->name, "DefaultMap");
  EXPECT_EQ(Bytes(k->guid.begin(), k->guid.end()), guid(0xA0));
  ASSERT_EQ(k->devices.size(), 2u);
  EXPECT_EQ(k->devices[0].device_type, 1);
  EXPECT_EQ(k->devices[1].device_type, 2);
  EXPECT_EQ(Bytes(k->devices[1].guid.begin(), k->devices[1].guid.end()), guid(0x20));
  EXPECT_TRUE(k->meta_keys.empty());
  EXPECT_TRUE(k->input_maps.empty());
  EXPECT_EQ(bin::pack(*k), default_map());
}

TEST(KeyMap, NegativeCountsFailCleanly) {
  const Bytes head = le(0x14000002u, std::uint8_t{0}, Bytes(16));
  // The negative value is in turn the device, meta key and input map count; the zeros before it
  // leave the earlier lists empty.
  for (const auto& bytes : {le(head, -1), le(head, 0, -5), le(head, 0, 0, std::int32_t{-2147483647 - 1})}) {
    auto k = KeyMap::unpack(bytes);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), "negative count");
  }
}

TEST(KeyMap, BigEndianIsRefused) {
  const auto bytes = default_map();
  bin::Reader r(bytes);
  kestrine_test::expect_big_endian_refused<KeyMap>(r);
  EXPECT_TRUE(KeyMap::read(r, std::endian::little));
}

TEST(KeyMap, HeldRecordsNameTheirFields) {
  // The third case reads key 9, num_mappings 1, then 1 and 2 as the control, 3 as the next value,
  // and ends where action_hash should start. In the fourth, two bytes after key 9 are only half of
  // num_mappings.
  struct Case {
    Bytes bytes;
    const char* context;
  } cases[] = {
      {le(0x14000002u, std::uint8_t{0}, Bytes(16), 1, std::uint8_t{1}, Bytes(3)),
       "While parsing field 'guid' in DeviceKeyMapEntry"},
      {le(0x14000002u, std::uint8_t{0}, Bytes(16), 0, 1, 7u), "While parsing field 'modifier' in ControlSpecification"},
      {le(0x14000002u, std::uint8_t{0}, Bytes(16), 0, 0, 1, 9u, 1u, 1u, 2u, 3u),
       "While parsing field 'action_hash' in QualifiedControl"},
      {le(0x14000002u, std::uint8_t{0}, Bytes(16), 0, 0, 1, 9u, std::uint16_t{1}),
       "While parsing field 'num_mappings' in CInputMap"},
  };
  for (const auto& c : cases) {
    auto k = KeyMap::unpack(c.bytes);
    ASSERT_FALSE(k) << c.context;
    EXPECT_TRUE(k.error().is_eof());
    EXPECT_NE(k.error().to_string().find(c.context), std::string::npos) << k.error().to_string();
    EXPECT_EQ(k.error().to_string().find("in KeyMap"), std::string::npos) << k.error().to_string();
  }
}

TEST(KeyMap, SharedRecordChecks) {
  KeyMap k;
  k.id = 0x14000003;
  k.name = "Alternate";
  k.devices = {DeviceKeyMapEntry{1, {}}};
  k.meta_keys = {ControlSpecification{0x38, 1}};
  // The leading 1 is the stored mapping count and matches the single mapping that follows.
  k.input_maps[4] = CInputMap{1, {QualifiedControl{{0x39, 0}, 1, 0xABCDEF01}}};
  kestrine_test::expect_record_checks<KeyMap>(*bin::pack(k));
}
