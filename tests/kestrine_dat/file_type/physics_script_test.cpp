/*
 * Checks the physics script record against bytes built by hand: entry makes one timed hook, script
 * puts an id and the entry count in front, and the tests read the result, pack it again and
 * compare the bytes. Broken input has to fail as a whole with a known message.
 */
#include "kestrine_dat/file_type/physics_script.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;
using kestrine_test::le;

namespace {
// An entry at `start` whose type-13 hook starts the emitter `emitter`.
Bytes entry(double start, std::uint32_t emitter) {
  Bytes payload = le(emitter);
  // A type-13 payload is 40 bytes; the emitter fills the first four and the rest stay zero.
  payload.resize(40, 0);
  return le(start, 13u, 0, payload);
}
Bytes script(std::initializer_list<Bytes> entries) {
  Bytes out = le(0x33000001u, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}
}  // namespace

TEST(PhysicsScript, EntriesNameTheirEmitters) {
  const auto bytes = script({entry(0.0, 0x32000455), entry(0.0, 0x32000456), entry(0.0, 0x32000457)});
  // 8 bytes of id and count, then three entries of 8 + 4 + 4 + 40 = 56 bytes.
  ASSERT_EQ(bytes.size(), 176u);
  auto s = PhysicsScript::unpack(bytes);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->id, 0x33000001u);
  ASSERT_EQ(s->script_data.size(), 3u);
  for (const auto& d : s->script_data) {
    EXPECT_EQ(d.start_time, 0.0);
    EXPECT_EQ(d.hook.hook_type, 13u);
    EXPECT_EQ(d.hook.payload.size(), 40u);
  }
  EXPECT_EQ(s->emitter_ids(), (std::vector<std::uint32_t>{0x32000455, 0x32000456, 0x32000457}));
  EXPECT_EQ(*bin::pack(*s), bytes);
}

TEST(PhysicsScript, FailuresEndTheWholeRead) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // In turn: no count, an entry that stops after its start time, a missing second entry, and type
  // 27, one past the last known type. Type 0 has no payload, so the first entry of the third input
  // is whole.
  const Case cases[] = {
      {le(0x33000001u), "failed to fill whole buffer"},
      {le(0x33000001u, 1u, 0.5), "failed to fill whole buffer"},
      {le(0x33000001u, 2u, 0.5, 0u, 0), "failed to fill whole buffer"},
      {le(0x33000001u, 1u, 0.5, 27u, 0), "Unsupported AnimationHook type: 0x0000001B"},
  };
  for (const auto& c : cases) {
    auto s = PhysicsScript::unpack(c.bytes);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.text) << s.error().to_string();
  }
  kestrine_test::expect_wild_count_fails_small(le(0x33000001u, 0xFFFFFFF0u, 0.5, 0u, 0),
                                               [](std::span<const std::uint8_t> b) { return PhysicsScript::unpack(b); });
}

TEST(PhysicsScript, SharedRecordChecks) {
  kestrine_test::expect_record_checks<PhysicsScript>(
      script({entry(0.0, 0x32000001), le(1.25, 0u, 0), le(2.5, 1u, 0, 0x0A000001u)}));
}
