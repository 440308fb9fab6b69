/*
 * Reads animation hooks and frames from hand-built bytes, checks where the cursor ends, and writes
 * them back to compare with the input. A hook is a type, a direction and a payload whose size
 * follows from the type, except for type 5, whose payload tells its own length. Frames put a list
 * of such hooks after their part positions, so a hook that took the wrong size would misplace what
 * follows. Failed reads are also checked for their error and, in several tests, for a cursor left
 * at the start.
 */
#include "kestrine_dat/file_type/animation_hook.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::ByteBuilder;

namespace {

// The type and direction take 8 bytes, so the payload starts at offset 8. The body is added as
// given, with no padding, which leaves callers free to build malformed hooks.
bin::Bytes hook_bytes(std::uint32_t type, std::int32_t direction, const bin::Bytes& body) {
  return ByteBuilder().u32(type).i32(direction).raw(body).bytes();
}

}  // namespace

TEST(AnimationHook, ReplaceObjectPayloadKeepsItsPadding) {
  struct Case {
    const char* what;
    std::int32_t direction;
    bin::Bytes body;  // as stored after the direction, padding included
  };
  // The top bit of the third byte chooses the form: clear means 3 bytes, set means 5, and padding
  // fills up to a multiple of 4. So 03 42 42 takes one padding byte and 09 01 80 45 23 takes
  // three. In the last case 0x7F has the bit clear, so the form is compact despite the 0xFF before
  // it.
  const Case cases[] = {
      {"compact", -1, {0x03, 0x42, 0x42, 0x00}},
      {"compact, direction 0", 0, {0x07, 0x34, 0x12, 0x00}},
      {"extended", 1, {0x09, 0x01, 0x80, 0x45, 0x23, 0x00, 0x00, 0x00}},
      {"padding bytes are kept as they are", 2, {0x01, 0xFF, 0x7F, 0xAB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto raw = hook_bytes(5, c.direction, c.body);
    bin::Reader r(raw);
    auto h = AnimationHook::read(r);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->hook_type, 5u);
    EXPECT_EQ(h->direction, c.direction);
    EXPECT_EQ(h->payload, c.body);
    // The cursor must pass the padding too, or the next hook in a list would be read from the
    // wrong place.
    EXPECT_EQ(r.pos(), raw.size());
    EXPECT_EQ(bin::pack(*h), raw);
  }
}

TEST(AnimationHook, EveryKnownTypeTakesItsPayloadSize) {
  struct Group {
    std::vector<std::uint32_t> types;
    std::size_t payload;
  };
  const Group groups[] = {{{0, 4, 17}, 0},
                          {{1, 2, 6, 14, 15, 16, 18, 25}, 4},
                          {{12, 19, 23}, 8},
                          {{8, 10, 20, 22, 24}, 12},
                          {{7, 9, 11, 21}, 16},
                          {{3}, 28},
                          {{13, 26}, 40}};
  std::size_t seen = 0;
  for (const auto& g : groups) {
    for (auto type : g.types) {
      SCOPED_TRACE(type);
      ++seen;
      bin::Bytes body(g.payload);
      // Rising values make a shifted or reordered payload differ from the expected one, which
      // equal bytes would not.
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i + 1);
      // A marker after the hook shows where the hook ends.
      auto raw = ByteBuilder().raw(hook_bytes(type, 7, body)).u32(0xDEADBEEF).bytes();
      bin::Reader r(raw);
      auto h = AnimationHook::read(r);
      ASSERT_TRUE(h) << h.error().to_string();
      EXPECT_EQ(h->payload, body);
      EXPECT_EQ(r.pos(), 8 + g.payload);
      // The marker goes because pack writes the hook alone, and because the truncation check needs
      // bytes of which each shorter prefix is incomplete.
      raw.resize(raw.size() - 4);
      EXPECT_EQ(bin::pack(*h), raw);
      kestrine_test::expect_every_truncation_fails_with_eof(raw, bin::unpack<AnimationHook>);
    }
  }
  // The types run from 0 to 26, which is 27 numbers, less type 5. The count catches a type dropped
  // from the table.
  EXPECT_EQ(seen, 26u);  // all but the replace-object type, covered above
}

TEST(AnimationHook, UnknownTypeIsRejectedWithItsNumber) {
  struct Case {
    std::uint32_t type;
    const char* message;
  };
  // 27 is the first number after the known types, so it tests the edge of the range; the other is
  // the largest value the field can hold.
  const Case cases[] = {{27, "Unsupported AnimationHook type: 0x0000001B"},
                        {0xFFFFFFFF, "Unsupported AnimationHook type: 0xFFFFFFFF"}};
  for (const auto& c : cases) {
    // Forty bytes match the largest fixed payload, so the failure comes from the type and not from
    // a lack of data.
    const auto raw = hook_bytes(c.type, 0, bin::Bytes(40, 0));
    bin::Reader r(raw);
    auto h = AnimationHook::read(r);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_EQ(h.error().message(), c.message);
    // The error keeps the position where reading stopped, while the reader itself is put back to
    // the start of the hook.
    EXPECT_EQ(h.error().pos(), 8u);  // just after the direction
    EXPECT_EQ(r.pos(), 0u);
  }
}

TEST(AnimationHook, TruncatedReplaceObjectFailsWithEndOfData) {
  // Cut anywhere, including in the extension and in the padding.
  kestrine_test::expect_every_truncation_fails_with_eof(hook_bytes(5, 1, {0x09, 0x01, 0x80, 0x45, 0x23, 0, 0, 0}),
                                                        bin::unpack<AnimationHook>);
  kestrine_test::expect_every_truncation_fails_with_eof(hook_bytes(5, 1, {0x09, 0x01, 0x00, 0}),
                                                        bin::unpack<AnimationHook>);
}

TEST(AnimationHook, PayloadReaders) {
  const bin::Bytes raw = {0x09, 0x01, 0x80, 0x45, 0x23, 0xEE};
  bin::Reader r(raw);
  // The payload reader stops after 1 + 4 bytes and leaves 0xEE unread: padding is not its concern
  // but that of AnimationHook::read.
  EXPECT_EQ(read_replace_object_payload(r), bin::Bytes(raw.begin(), raw.begin() + 5));
  EXPECT_EQ(r.pos(), 5u);
  r.seek(0);
  EXPECT_EQ(read_exact_payload(r, 6), raw);
  r.seek(2);
  // From offset 2 only four of the six bytes remain, one fewer than asked for.
  EXPECT_TRUE(read_exact_payload(r, 5).error().is_eof());
  // An extension cut short leaves the cursor on the payload's first byte.
  const bin::Bytes cut = {0x09, 0x01, 0x80, 0x45};
  bin::Reader rc(cut);
  EXPECT_TRUE(read_replace_object_payload(rc).error().is_eof());
  EXPECT_EQ(rc.pos(), 0u);
}

TEST(AnimationHook, WriteRefusesHooksThatWouldNotReadBack) {
  struct Case {
    const char* what;
    AnimationHook hook;
  };
  // The payload must have exactly the size that reading would take. {1, 2, 3} is a full compact
  // form but needs a fourth byte; {1, 2, 0x80, 0} announces the extended form, which takes 8 bytes
  // with padding.
  const Case cases[] = {
      {"unknown type", {27, 0, {}}},
      {"fixed type, short payload", {1, 0, {1, 2, 3}}},
      {"empty type with a payload", {0, 0, {0, 0, 0, 0}}},
      {"replace object without its padding", {5, 0, {1, 2, 3}}},
      {"compact replace object with an extended length", {5, 0, {1, 2, 3, 0, 0, 0, 0, 0}}},
      {"extended replace object with a compact length", {5, 0, {1, 2, 0x80, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bin::Writer w;
    auto res = c.hook.write(w);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), bin::BinError::Kind::Custom);
    // Refusal has to come before the type and direction are written, so that a failed hook leaves
    // no partial bytes in the output.
    EXPECT_TRUE(w.bytes().empty());
  }
}

TEST(AnimationFrame, ReadsOneFramePerPartThenTheHooks) {
  ByteBuilder b;
  for (int part = 0; part < 2; ++part) {
    // A frame is seven floats, 28 bytes: the origin's x, y, z and then the orientation with w
    // first. The parts differ in origin x, 1 and 2, so their order can be checked.
    b.f32(1.0f + part).f32(2).f32(3).f32(1).f32(0).f32(0).f32(0);
  }
  b.u32(2).raw(hook_bytes(0, 0, {})).raw(hook_bytes(5, -1, {0x03, 0x42, 0x42, 0x00}));
  const auto raw = b.bytes();
  bin::Reader r(raw);
  // The number of parts is not stored in the bytes, so the caller supplies it. A wrong number
  // would make the hook count be read from the wrong offset.
  auto f = bin::read_given<AnimationFrame>(r, 2);
  ASSERT_TRUE(f) << f.error().to_string();
  ASSERT_EQ(f->frames.size(), 2u);
  EXPECT_EQ(f->frames[1].origin.x, 2.0f);
  EXPECT_EQ(f->frames[1].orientation.w, 1.0f);
  ASSERT_EQ(f->hooks.size(), 2u);
  EXPECT_EQ(f->hooks[1].payload.size(), 4u);
  EXPECT_EQ(r.pos(), raw.size());
  bin::Writer w;
  ASSERT_TRUE(bin::write(w, *f));
  EXPECT_EQ(w.bytes(), raw);

  kestrine_test::expect_every_truncation_fails_with_eof(
      raw, [](std::span<const std::uint8_t> s) {
        bin::Reader rs(s);
        return bin::read_given<AnimationFrame>(rs, 2);
      });
  // A cut inside a frame names the frame's fields.
  bin::Reader cut{std::span(raw).first(28 + 14)};
  auto short_frame = bin::read_given<AnimationFrame>(cut, 2);
  ASSERT_FALSE(short_frame);
  EXPECT_NE(short_frame.error().to_string().find("While parsing field 'orientation' in Frame"), std::string::npos);
  // The rewind covers the whole animation frame, including the first part that had read well.
  EXPECT_EQ(cut.pos(), 0u);
}

TEST(AnimationFrame, HookCountFarBeyondTheDataFailsWithEndOfData) {
  // One 8-byte hook follows the count, so the data runs out at the second. The values also strain
  // size arithmetic: 0x40000000 * 8 would wrap to 0 in 32 bits and look as if it fitted.
  for (std::uint32_t count : {0x40000000u, 0xFFFFFFFFu}) {
    const auto raw = ByteBuilder().u32(count).raw(hook_bytes(0, 0, {})).bytes();
    bin::Reader r(raw);
    // With 0 parts the hook count is the first thing read.
    auto f = bin::read_given<AnimationFrame>(r, 0);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().is_eof());
  }
}
