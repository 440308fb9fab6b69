/*
 * Checks the setup model reader and writer against bytes laid out by hand. fixture writes one
 * model with known contents and can record in Marks where its tables lie; the tests on cuts,
 * counts and hook types use those offsets to change the bytes at a chosen place. ModelGen makes
 * random valid models for the round trip, and keyed_model makes models whose table keys come in a
 * chosen order. The three builders repeat the same field order, so a change to the layout has to
 * be made in all of them.
 */
#include "kestrine_dat/file_type/setup_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <utility>

#include "allocation_probe.hpp"
#include "byte_builder.hpp"
#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
using kestrine_test::Rng;

namespace {

// Writes 28 bytes: the origin (x, 0, 0) and then the orientation 1, 0, 0, 0. Callers vary x to
// tell one frame from another.
void put_frame(ByteBuilder& b, float x) { b.f32(x).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0); }

// Where the parts of the fixture begin and end.
struct Marks {
  // Byte offsets from the start of the model. A _count mark points at a count word and an _end
  // mark just past the last byte of what it names. For the parts that gives 8 and 8 + 4 + 2 * 4 =
  // 20.
  std::size_t parts_count, parts_end;
  std::size_t primary_count, primary_frame, primary_end;
  std::size_t secondary_count, secondary_end;
  std::size_t placements_count, first_hook_count, first_hook, first_hook_end, placements_end;
  std::size_t cyl_count, cyl_radius, cyl_height, cyl_end;
  std::size_t sphere_count, sphere_end;
  std::size_t light_count, light_color, light_intensity, light_falloff, light_cone, light_end;
};

// A setup model with something in every table: id 0x02000001, flags 0x3, two parts, one
// entry in each location table, two placements with hooks, a cylinder sphere, a sphere,
// `lights` lights and the trailer identifiers none, none, none, none, 0x0E000123.
bin::Bytes fixture(Marks* marks = nullptr, int lights = 1) {
  Marks m{};
  ByteBuilder b;
  // Flag 0x1 announces the part links and 0x2 the part vectors. Neither list has a count of its
  // own: the reader expects one entry for each part.
  b.u32(0x02000001).u32(0x3);
  m.parts_count = b.size();
  b.u32(2).u32(0x01000001).u32(0x01000002);
  m.parts_end = b.size();
  b.u32(7).u32(9);                      // part_links
  b.f32(1).f32(1).f32(1).f32(2).f32(2).f32(2);  // part_vectors
  m.primary_count = b.size();
  b.u32(1).i32(0).u32(1);
  m.primary_frame = b.size();
  put_frame(b, 1.5f);
  m.primary_end = b.size();
  m.secondary_count = b.size();
  b.u32(1).i32(4).u32(0);
  put_frame(b, 2.5f);
  m.secondary_end = b.size();
  m.placements_count = b.size();
  // The placement count is signed, so a negative one is possible and has its own error. The 0
  // after it is the key of the first placement.
  b.i32(2).i32(0);
  // A placement stores no frame count but has one frame for each part, hence two here. The start
  // of a third would be read as the hook count.
  put_frame(b, 0);
  put_frame(b, 1);
  m.first_hook_count = b.size();
  b.u32(2);
  m.first_hook = b.size();
  // The top bit of 0x4242 is clear, so no second half word follows. One byte, the half word and
  // one byte of padding make a payload of 4.
  b.u32(5).i32(-1).u8(0x03).u16(0x4242).u8(0);  // compact replace object
  m.first_hook_end = b.size();
  // The top bit of 0x8001 is set, so a second half word, 0x2345, follows. That makes 1 + 2 + 2 = 5
  // bytes, and three of padding bring the payload to 8.
  b.u32(5).i32(1).u8(0x09).u16(0x8001).u16(0x2345).u8(0).u8(0).u8(0);  // extended
  b.i32(1);
  put_frame(b, 0);
  put_frame(b, 1.25f);
  b.u32(1).u32(13).i32(0).raw(bin::Bytes(40, 0x32));
  m.placements_end = b.size();
  m.cyl_count = b.size();
  b.u32(1).f32(0).f32(0).f32(0);
  m.cyl_radius = b.size();
  b.f32(0.75f);
  m.cyl_height = b.size();
  b.f32(1.75f);
  m.cyl_end = b.size();
  m.sphere_count = b.size();
  b.u32(1).f32(0).f32(0).f32(0.5f).f32(0.9f);
  m.sphere_end = b.size();
  b.f32(1.75f).f32(0.9f).f32(1).f32(0);         // height, radius, aux values
  b.f32(0).f32(0).f32(0.875f).f32(1.2f);        // sorting sphere
  b.f32(0).f32(0).f32(0.875f).f32(1.1f);        // selection sphere
  m.light_count = b.size();
  b.u32(static_cast<std::uint32_t>(lights));
  for (int i = 0; i < lights; ++i) {
    // A light takes 48 bytes: a key, a frame of 28, the color and three floats. Using the index as
    // key keeps the lights in the ascending order in which they are written back. The light marks
    // set in this loop end up on the last light, and stay 0 when there are none.
    b.i32(i);
    put_frame(b, 2);
    m.light_color = b.size();
    b.u32(0xFFFFC080);
    m.light_intensity = b.size();
    b.f32(1.5f);
    m.light_falloff = b.size();
    b.f32(4);
    m.light_cone = b.size();
    b.f32(0);
  }
  m.light_end = b.size();
  // No flag tells whether a trailer identifier is present; the value zero itself stands for none.
  b.u32(0).u32(0).u32(0).u32(0).u32(0x0E000123);
  if (marks) *marks = m;
  return b.bytes();
}

// Overwrites four bytes in place and leaves the size alone, so the offsets in Marks stay valid.
// The caller must keep at + 4 within the bytes.
void put_u32_at(bin::Bytes& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// Random valid setup models laid out byte by byte: counts agree with the lists, keys are
// ascending and unique, hook payloads have their type's size. Hook types cycle through all
// 27 so that every type occurs.
class ModelGen {
 public:
  // The generator state and the hook counter carry over from one model to the next, so a model
  // depends on those made before it.
  explicit ModelGen(std::uint64_t seed) : rng_(seed) {}

  bin::Bytes model() {
    ByteBuilder b;
    // All flag bits are random, though only 0x1 and 0x2 decide what is written here. The others
    // must still survive the round trip unchanged.
    const auto flags = rng_.any<std::uint32_t>();
    // Zero parts is a valid case: links, vectors and the frames of the placements then take no
    // bytes, while placements keep their keys and hooks.
    const auto n = rng_.integer<std::uint32_t>(0, 4);
    b.u32(rng_.any<std::uint32_t>()).u32(flags).u32(n);
    for (std::uint32_t i = 0; i < n; ++i) b.u32(rng_.any<std::uint32_t>());
    if (flags & 0x1) {
      for (std::uint32_t i = 0; i < n; ++i) b.u32(rng_.any<std::uint32_t>());
    }
    if (flags & 0x2) {
      for (std::uint32_t i = 0; i < n; ++i) floats(b, 3);
    }
    // The primary and secondary location tables have the same form, a part identifier and a frame,
    // and follow one another.
    for (int table = 0; table < 2; ++table) {
      keyed(b, [&] {
        b.u32(rng_.any<std::uint32_t>());
        floats(b, 7);
      });
    }
    keyed(b, [&] {
      // The number of frames has to come from the parts count, as the data does not state it:
      // three parts give 21 floats.
      floats(b, 7 * n);
      const auto hooks = rng_.integer<std::uint32_t>(0, 4);
      b.u32(hooks);
      for (std::uint32_t i = 0; i < hooks; ++i) hook(b);
    });
    counted(b, [&] { floats(b, 5); });
    counted(b, [&] { floats(b, 4); });
    // Height, radius and the two aux values, then the sorting and the selection sphere with four
    // floats each.
    floats(b, 4 + 4 + 4);
    keyed(b, [&] {
      floats(b, 7);
      b.u32(rng_.any<std::uint32_t>());
      floats(b, 3);
    });
    for (int i = 0; i < 5; ++i) b.u32(rng_.chance(0.5) ? 0 : rng_.any<std::uint32_t>());
    return b.bytes();
  }

  // Counts hooks, not distinct types. As the types go round in order, a result of 27 or more means
  // that each type has been written.
  [[nodiscard]] std::uint32_t hook_types_written() const { return next_type_; }

 private:
  void floats(ByteBuilder& b, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) b.f32(rng_.any_float());
  }
  template <class Body>
  void counted(ByteBuilder& b, Body body) {
    const auto count = rng_.integer<std::uint32_t>(0, 3);
    b.u32(count);
    for (std::uint32_t i = 0; i < count; ++i) body();
  }
  // Ascending unique signed keys, negative ones included.
  template <class Body>
  void keyed(ByteBuilder& b, Body body) {
    const auto count = rng_.integer<std::uint32_t>(0, 3);
    b.u32(count);
    // The writer puts keys out once each in ascending order, so keys that repeated or went down
    // would come back as different bytes. Steps of at least 1 prevent both. From a start of 9 the
    // third key is at most 9 + 2 * 1000 = 2009, so the cast to 32 bits loses nothing.
    std::int64_t key =
        rng_.chance(0.2) ? std::numeric_limits<std::int32_t>::min() : rng_.integer<std::int32_t>(-9, 9);
    for (std::uint32_t i = 0; i < count; ++i) {
      b.i32(static_cast<std::int32_t>(key));
      body();
      key += rng_.integer<std::int64_t>(1, 1000);
    }
  }
  void hook(ByteBuilder& b) {
    // The remainder keeps the type within 0 to 26, as the reader rejects 27. The counter runs on
    // across models because a single model may have few hooks or none.
    const auto type = next_type_++ % 27;
    b.u32(type).i32(rng_.any<std::int32_t>());
    if (type == AnimationHook::REPLACE_OBJECT) {
      const bool extended = rng_.chance(0.5);
      // Clearing the top bit leaves the choice of form to extended alone. A stray 0x8000 in a
      // compact hook would make the reader expect a second half word.
      const auto first_half = static_cast<std::uint16_t>(rng_.any<std::uint16_t>() & 0x7FFF);
      b.u8(rng_.any<std::uint8_t>()).u16(extended ? first_half | 0x8000 : first_half);
      if (extended) b.u16(rng_.any<std::uint16_t>());
      for (int i = 0; i < (extended ? 3 : 1); ++i) b.u8(rng_.any<std::uint8_t>());  // padding, any value
      return;
    }
    // Here the type alone fixes the payload size. A replace object has returned above, since its
    // size of 4 or 8 bytes depends on its own data.
    for (std::size_t i = 0; i < *AnimationHook::fixed_payload_size(type); ++i) b.u8(rng_.any<std::uint8_t>());
  }

  Rng rng_;
  std::uint32_t next_type_ = 0;
};

// A model whose four keyed tables hold the entries (key, tag) in the order given; each
// value carries its tag so that the entry kept for a repeated key can be told apart.
bin::Bytes keyed_model(const std::vector<std::pair<std::int32_t, std::uint32_t>>& entries) {
  ByteBuilder b;
  // With flags of 0 no links or vectors follow the single part, and a placement needs exactly one
  // frame.
  b.u32(0x02000002).u32(0).u32(1).u32(0x01000001);
  auto table = [&](auto value) {
    // The count covers the entries as given, repeated keys included, so it can be larger than the
    // table that is read.
    b.u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [key, tag] : entries) {
      b.i32(key);
      value(tag);
    }
  };
  auto location = [&](std::uint32_t tag) {
    b.u32(tag);
    put_frame(b, static_cast<float>(tag));
  };
  table(location);
  table(location);
  table([&](std::uint32_t tag) {
    put_frame(b, static_cast<float>(tag));
    // One hook of type 1, whose four payload bytes carry the tag.
    b.u32(1).u32(1).i32(0).u32(tag);
  });
  // Empty tables of cylinder spheres and spheres come before the twelve floats that are not in any
  // table.
  b.u32(0).u32(0);
  for (int i = 0; i < 12; ++i) b.f32(0);
  table([&](std::uint32_t tag) {
    put_frame(b, 0);
    b.u32(tag).f32(0).f32(0).f32(0);
  });
  for (int i = 0; i < 5; ++i) b.u32(0);
  return b.bytes();
}

}  // namespace

TEST(SetupModel, RandomModelsRoundTripByteForByte) {
  ModelGen gen(0x5E7u);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const auto raw = gen.model();
    auto m = SetupModel::unpack(raw);
    ASSERT_TRUE(m) << m.error().to_string();
    auto packed = m->pack();
    ASSERT_TRUE(packed) << packed.error().to_string();
    // Comparing bytes asks more than comparing fields: hook padding and flag bits without a list
    // behind them have to be kept too.
    ASSERT_EQ(*packed, raw);
  }
  // Guards the generator itself: with fewer than 27 hooks some type would have gone untested
  // although the loop passed.
  EXPECT_GE(gen.hook_types_written(), 27u);
}

TEST(SetupModel, FixtureReadsAsLaidOut) {
  Marks marks;
  const auto raw = fixture(&marks);
  bin::Reader r(raw);
  auto m = SetupModel::unpack(r);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(r.pos(), raw.size());
  EXPECT_EQ(m->id, 0x02000001u);
  EXPECT_EQ(m->parts, (std::vector<kestrine_common::FileId>{0x01000001, 0x01000002}));
  EXPECT_EQ(m->part_links, (std::vector<std::uint32_t>{7, 9}));
  ASSERT_EQ(m->part_vectors.size(), 2u);
  EXPECT_EQ(m->part_vectors[1].z, 2.0f);
  EXPECT_EQ(m->primary_locations.at(0).part_id, 1u);
  EXPECT_EQ(m->secondary_locations.at(4).frame.origin.x, 2.5f);
  const auto& first = m->placements.at(0).animation_frame;
  ASSERT_EQ(first.frames.size(), 2u);
  ASSERT_EQ(first.hooks.size(), 2u);
  EXPECT_EQ(first.hooks[0].payload, (bin::Bytes{0x03, 0x42, 0x42, 0x00}));
  // Payloads are kept as stored, low byte first and padding included, so 0x8001 shows up as 0x01,
  // 0x80.
  EXPECT_EQ(first.hooks[1].payload, (bin::Bytes{0x09, 0x01, 0x80, 0x45, 0x23, 0, 0, 0}));
  EXPECT_EQ(m->placements.at(1).animation_frame.hooks.at(0).payload.size(), 40u);
  ASSERT_EQ(m->cylspheres.size(), 1u);
  EXPECT_EQ(m->cylspheres[0].height, 1.75f);
  EXPECT_EQ(m->spheres.at(0).radius, 0.9f);
  EXPECT_EQ(m->aux_value_1, 1.0f);
  EXPECT_EQ(m->selection_sphere.radius, 1.1f);
  EXPECT_EQ(m->lights.at(0).color, 0xFFFFC080u);
  EXPECT_EQ(m->trailer_id_1, std::nullopt);
  EXPECT_EQ(m->trailer_id_4, std::nullopt);
  EXPECT_EQ(m->trailer_id_5, 0x0E000123u);
  EXPECT_EQ(m->pack(), raw);
}

TEST(SetupModel, KeyedTablesComeBackInAscendingSignedOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int32_t, std::uint32_t>> stored, canonical;
  };
  // Taken as unsigned, -1 would be the largest key and sort behind 3, so the first case tells
  // signed order from unsigned. In the last case key 2 occurs twice: three stored entries become
  // two, and tag 3 replaces tag 1.
  const Case cases[] = {
      {"out of order", {{3, 1}, {-1, 2}, {0, 3}}, {{-1, 2}, {0, 3}, {3, 1}}},
      {"extremes", {{std::numeric_limits<std::int32_t>::max(), 1}, {std::numeric_limits<std::int32_t>::min(), 2}},
       {{std::numeric_limits<std::int32_t>::min(), 2}, {std::numeric_limits<std::int32_t>::max(), 1}}},
      {"a repeated key keeps the later entry", {{2, 1}, {1, 2}, {2, 3}}, {{1, 2}, {2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = SetupModel::unpack(keyed_model(c.stored));
    ASSERT_TRUE(m) << m.error().to_string();
    // One comparison covers all four keyed tables, since keyed_model writes the same entries into
    // each.
    EXPECT_EQ(m->pack(), keyed_model(c.canonical));
  }
}

TEST(SetupModel, TrailerIdentifiersOfZeroAreNone) {
  SetupModel m;
  m.trailer_id_5 = 0x0E000123;
  auto packed = m.pack();
  ASSERT_TRUE(packed);
  // The five trailer words are the last 20 bytes of a model, with none written as 0.
  const bin::Bytes tail(packed->end() - 20, packed->end());
  EXPECT_EQ(tail, ByteBuilder().u32(0).u32(0).u32(0).u32(0).u32(0x0E000123).bytes());
  auto back = SetupModel::unpack(*packed);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->trailer_id_1, std::nullopt);
  EXPECT_EQ(back->trailer_id_2, std::nullopt);
  EXPECT_EQ(back->trailer_id_3, std::nullopt);
  EXPECT_EQ(back->trailer_id_4, std::nullopt);
  EXPECT_EQ(back->trailer_id_5, 0x0E000123u);
}

TEST(SetupModel, PruneDropsTheLightsAndNothingElse) {
  for (int lights : {1, 3}) {
    SCOPED_TRACE(lights);
    auto m = SetupModel::unpack(fixture(nullptr, lights));
    ASSERT_TRUE(m);
    m->prune();
    auto packed = m->pack();
    ASSERT_TRUE(packed) << packed.error().to_string();
    // The expected bytes still hold the light count, now 0, so prune has to empty the table and
    // not drop it from the layout.
    EXPECT_EQ(*packed, fixture(nullptr, 0));
    // At 48 bytes a light, three lights make the result 144 bytes shorter.
    EXPECT_EQ(packed->size(), fixture(nullptr, lights).size() - 48 * static_cast<std::size_t>(lights));
    auto back = SetupModel::unpack(*packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parts.size(), 2u);
    EXPECT_TRUE(back->lights.empty());
  }
}

TEST(SetupModel, EveryTruncationFailsWithEndOfData) {
  kestrine_test::expect_every_truncation_fails_with_eof(
      fixture(), [](std::span<const std::uint8_t> s) { return SetupModel::unpack(s); });
}

TEST(SetupModel, ShortInputNamesThePlainRecordsField) {
  Marks k;
  const auto raw = fixture(&k);
  struct Case {
    std::size_t cut;
    const char* context;
  };
  // The offsets follow the layout: at primary_count + 4 + 4 + 2 the count and the key are whole
  // and two bytes of part_id remain. The intensity is cut right at its start, and a field with no
  // bytes left must be named as well. The two cases at primary_frame + 3 expect one error to name
  // both the outer record and the vector inside it.
  const Case cases[] = {
      {k.primary_count + 4 + 4 + 2, "While parsing field 'part_id' in LocationType"},
      {k.primary_frame + 3, "While parsing field 'frame' in LocationType"},
      {k.primary_frame + 3, "While parsing field 'x' in Vector3"},
      {k.cyl_count + 4 + 5, "While parsing field 'origin' in CylSphere"},
      {k.cyl_radius + 1, "While parsing field 'radius' in CylSphere"},
      {k.cyl_height + 3, "While parsing field 'height' in CylSphere"},
      {k.light_count + 4 + 4 + 20, "While parsing field 'viewer_space_location' in LightInfo"},
      {k.light_color + 2, "While parsing field 'color' in LightInfo"},
      {k.light_intensity, "While parsing field 'intensity' in LightInfo"},
      {k.light_falloff + 1, "While parsing field 'falloff' in LightInfo"},
      {k.light_cone + 3, "While parsing field 'cone_angle' in LightInfo"},
      {k.sphere_count + 4 + 13, "While parsing field 'radius' in Sphere"},
      {k.placements_count + 4 + 4 + 14, "While parsing field 'orientation' in Frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    bin::Reader r{std::span(raw).first(c.cut)};
    auto m = SetupModel::unpack(r);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is_eof());
    EXPECT_NE(m.error().to_string().find(c.context), std::string::npos) << m.error().to_string();
    // A failed read puts the reader back where it began, even though whole tables were read before
    // the cut.
    EXPECT_EQ(r.pos(), 0u);
  }
}

TEST(SetupModel, CountsFarBeyondTheDataFailWithEndOfData) {
  Marks k;
  const auto raw = fixture(&k);
  struct Case {
    const char* what;
    std::size_t count_at, data_end;  // the data ends after the table's first element
    std::uint32_t count;
  };
  // The placement count stops at 0x7FFFFFFF, because a larger one would be negative as a signed
  // number and end in a different error.
  const Case cases[] = {
      {"parts", k.parts_count, k.parts_end, 0xFFFFFFFF},
      {"primary locations", k.primary_count, k.primary_end, 0xFFFFFFFF},
      {"secondary locations", k.secondary_count, k.secondary_end, 0x7FFFFFFF},
      {"placements", k.placements_count, k.placements_end, 0x7FFFFFFF},
      {"hooks", k.first_hook_count, k.first_hook_end, 0xFFFFFFFF},
      {"cylinder spheres", k.cyl_count, k.cyl_end, 0xFFFFFFFF},
      {"spheres", k.sphere_count, k.sphere_end, 0xFFFFFFFF},
      {"lights", k.light_count, k.light_end, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = raw;
    // Only the count changes. The elements before the cut stay valid, so the read must fail
    // because the data runs out and not because of a bad element.
    put_u32_at(bytes, c.count_at, c.count);
    bytes.resize(c.data_end);
    kestrine_test::AllocationProbe probe;
    auto m = SetupModel::unpack(bytes);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is_eof()) << m.error().to_string();
    // The limit is 65536 bytes, while room for 0xFFFFFFFF parts of four bytes would take about 16
    // GiB.
    EXPECT_LE(probe.largest(), std::size_t{1} << 16);  // nothing sized by the count
  }
}

TEST(SetupModel, NegativePlacementCountNamesTheModel) {
  Marks k;
  auto raw = fixture(&k);
  struct Case {
    std::int32_t count;
    const char* message;
  };
  const Case cases[] = {{-1, "SetupModel 0x02000001 declared negative placement count -1"},
                        {std::numeric_limits<std::int32_t>::min(),
                         "SetupModel 0x02000001 declared negative placement count -2147483648"}};
  for (const auto& c : cases) {
    // The cases overwrite the same four bytes, so raw need not be restored between them.
    put_u32_at(raw, k.placements_count, static_cast<std::uint32_t>(c.count));
    bin::Reader r(raw);
    auto m = SetupModel::unpack(r);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_EQ(m.error().message(), c.message);
    // The position lies just past the count, so the check comes before any placement is read.
    EXPECT_EQ(m.error().pos(), k.placements_count + 4);
    EXPECT_EQ(r.pos(), 0u);
  }
}

TEST(SetupModel, UnknownHookTypeEndsTheRead) {
  Marks k;
  auto raw = fixture(&k);
  // Replaces the type word of the first hook with 27, which the message shows as 0x1B.
  put_u32_at(raw, k.first_hook, 27);
  auto m = SetupModel::unpack(raw);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Unsupported AnimationHook type: 0x0000001B");
  // Eight bytes on: the type and the word after it have both been read when the type is refused.
  EXPECT_EQ(m.error().pos(), k.first_hook + 8);
  // A model's own fields add no context: only the records it holds do.
  EXPECT_EQ(m.error().to_string().find("in SetupModel"), std::string::npos) << m.error().to_string();
}

TEST(SetupModel, PackRefusesModelsThatWouldNotReadBack) {
  auto base = SetupModel::unpack(fixture());
  ASSERT_TRUE(base);
  struct Case {
    const char* what;
    void (*spoil)(SetupModel&);
  };
  // The data has no counts for links, vectors or frames, so a list of the wrong length would shift
  // what follows it on reading back. The extra frame, for one, would be taken for the hook count.
  // A payload without its padding would shift the next hook in the same way.
  const Case cases[] = {
      {"a part link missing", [](SetupModel& m) { m.part_links.pop_back(); }},
      {"part vectors held but not flagged", [](SetupModel& m) { m.flags &= ~SetupModelFlags::HAS_PART_VECTORS; }},
      {"a part added without its links", [](SetupModel& m) { m.parts.push_back(0x01000003); }},
      {"a placement with a frame too many",
       [](SetupModel& m) { m.placements.at(1).animation_frame.frames.emplace_back(); }},
      {"a hook whose payload lost its padding",
       [](SetupModel& m) { m.placements.at(0).animation_frame.hooks.at(0).payload.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, so the damage done in one case does not carry over to the next.
    auto m = *base;
    c.spoil(m);
    auto packed = m.pack();
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().kind(), bin::BinError::Kind::Custom);
  }
  // Clearing the lists with their flags keeps the model writable.
  auto m = *base;
  m.flags = 0;
  m.part_links.clear();
  m.part_vectors.clear();
  auto packed = m.pack();
  ASSERT_TRUE(packed) << packed.error().to_string();
  // Two links of 4 bytes and two vectors of 12 are gone, 32 bytes in all.
  EXPECT_EQ(packed->size(), fixture().size() - 8 - 24);
}

TEST(SetupModel, DamagedInputNeverCrashesAndWhatParsesPacksBack) {
  const auto raw = fixture();
  Rng rng(0xDA4A6E);
  for (int round = 0; round < 3000; ++round) {
    auto bytes = raw;
    for (int flips = rng.integer(1, 4); flips > 0; --flips) {
      // The new byte may equal the old one, and a place may be hit twice, so a round can leave the
      // input valid.
      bytes[rng.integer<std::size_t>(0, bytes.size() - 1)] = rng.any<std::uint8_t>();
    }
    if (rng.chance(0.3)) bytes.resize(rng.integer<std::size_t>(0, bytes.size()));
    kestrine_test::AllocationProbe probe;
    auto m = SetupModel::unpack(bytes);
    ASSERT_LE(probe.largest(), std::size_t{1} << 16) << "round " << round;
    // Damaged bytes may fail to parse; for such a round the limit on allocations is the check that
    // counts.
    if (!m) continue;
    // Whatever parses writes back to bytes that parse to the same packing.
    auto packed = m->pack();
    ASSERT_TRUE(packed) << "round " << round << ": " << packed.error().to_string();
    auto again = SetupModel::unpack(*packed);
    ASSERT_TRUE(again) << "round " << round;
    // The second packing is compared with the first and not with the input, as the first read may
    // already have sorted keys or dropped a repeated one.
    ASSERT_EQ(again->pack(), packed) << "round " << round;
  }
}

// Every cut fails with end of data and adds no context of the model's own; wild values never
// allocate out of proportion.
TEST(SetupModel, SharedRecordChecks) { kestrine_test::expect_record_checks<SetupModel>(fixture()); }
