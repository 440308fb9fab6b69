/*
 * Writes a particle emitter at fixed offsets and checks that each field is read from its place.
 * The same bytes are then cut at chosen lengths to see which field the error names, and are
 * finally run through the shared record checks. The offsets in the helper serve both tests, so a
 * change to the layout has to be made there and in the cut lengths.
 */
#include "kestrine_dat/file_type/particle_emitter.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;

namespace {

// The type of the argument sets the width: 20.5 is a double and fills eight bytes, 0.5f fills
// four. Copying bytes works at offsets that are not aligned for the type, such as the double at
// 44. There is no range check, so at + sizeof(T) must stay within b.
template <class T>
void put_at(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// An emitter written byte by byte at the offsets of its layout.
Bytes emitter() {
  // The buffer starts as zeros, so offsets that are not written below, such as 4, read as zero.
  Bytes b(ParticleEmitter::SIZE, 0);
  put_at(b, 0, 0x32000455u);
  put_at(b, 8, 3u);
  put_at(b, 12, 5u);
  put_at(b, 16, 0x01000001u);
  put_at(b, 20, 0x01000002u);
  put_at(b, 24, 20.5);
  put_at(b, 32, 100u);
  put_at(b, 36, 4u);
  put_at(b, 40, 1000u);
  put_at(b, 44, 9.25);
  put_at(b, 52, 1.5);
  put_at(b, 60, 0.125);
  put_at(b, 68, 0.0f);
  // The offset_dir vector starts at 68, which puts its z at 76.
  put_at(b, 76, 1.0f);
  put_at(b, 80, 0.5f);
  put_at(b, 84, 2.5f);
  put_at(b, 100, -1.0f);
  put_at(b, 104, 1.0f);
  // The vector b starts at 108, right after max_a, so this is its z.
  put_at(b, 116, 9.8f);
  put_at(b, 140, 0.25f);
  put_at(b, 148, 1.0f);
  put_at(b, 152, 3.0f);
  put_at(b, 164, 1.0f);
  put_at(b, 168, 0.75f);
  // The last field, is_parent_local, fills bytes 172 to 175 and so ends the record at 176.
  put_at(b, 172, 2u);
  return b;
}

}  // namespace

TEST(ParticleEmitter, FieldsSitAtTheirOffsets) {
  auto bytes = emitter();
  bytes.push_back(0xEE);  // bytes after the record are ignored
  auto e = ParticleEmitter::unpack(bytes);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->id, 0x32000455u);
  EXPECT_EQ(e->emitter_type, 3u);
  EXPECT_EQ(e->particle_type, 5u);
  EXPECT_EQ(e->gfx_obj_id, 0x01000001u);
  EXPECT_EQ(e->hw_gfx_obj_id, 0x01000002u);
  EXPECT_EQ(e->birthrate, 20.5);
  EXPECT_EQ(e->max_particles, 100u);
  EXPECT_EQ(e->initial_particles, 4u);
  EXPECT_EQ(e->total_particles, 1000u);
  EXPECT_EQ(e->total_seconds, 9.25);
  EXPECT_EQ(e->lifespan, 1.5);
  EXPECT_EQ(e->lifespan_rand, 0.125);
  EXPECT_EQ(e->offset_dir.z, 1.0f);
  EXPECT_EQ(e->min_offset, 0.5f);
  EXPECT_EQ(e->max_offset, 2.5f);
  EXPECT_EQ(e->min_a, -1.0f);
  EXPECT_EQ(e->max_a, 1.0f);
  EXPECT_EQ(e->b.z, 9.8f);
  EXPECT_EQ(e->min_c, 0.25f);
  EXPECT_EQ(e->start_scale, 1.0f);
  EXPECT_EQ(e->final_scale, 3.0f);
  EXPECT_EQ(e->final_trans, 1.0f);
  EXPECT_EQ(e->trans_rand, 0.75f);
  EXPECT_TRUE(e->is_parent_local);  // any non-zero value
  auto packed = bin::pack(*e);
  ASSERT_TRUE(packed);
  // The input had one byte more than SIZE, and that byte is not kept for writing.
  EXPECT_EQ(packed->size(), ParticleEmitter::SIZE);
}

TEST(ParticleEmitter, ShortInputNamesTheFirstMissingField) {
  const auto bytes = emitter();
  // A cut inside a field and a cut right before it both name that field: birthrate spans bytes 24
  // to 31 and is named at 26, while min_a starts at 100 and is named at exactly 100. With 175
  // bytes a single byte is missing and the last field still fails.
  struct Case {
    std::size_t length;
    const char* field;
  } cases[] = {
      {0, "id"}, {26, "birthrate"}, {50, "total_seconds"}, {56, "lifespan"}, {100, "min_a"}, {172, "is_parent_local"}, {175, "is_parent_local"},
  };
  for (const auto& c : cases) {
    auto e = ParticleEmitter::unpack(std::span(bytes.data(), c.length));
    ASSERT_FALSE(e) << c.length;
    EXPECT_TRUE(e.error().is_eof());
    EXPECT_NE(e.error().to_string().find(fmt::format("While parsing field '{}' in ParticleEmitter", c.field)),
              std::string::npos)
        << e.error().to_string();
  }
  // Inside a vector the vector's context comes first.
  auto inner = ParticleEmitter::unpack(std::span(bytes.data(), 70));
  ASSERT_FALSE(inner);
  const auto& contexts = inner.error().contexts();
  // Seventy bytes end two bytes into the x of offset_dir. The contexts run from the inside out, so
  // index 0 is the vector and index 1 the emitter's own field.
  ASSERT_EQ(contexts.size(), 2u) << inner.error().to_string();
  EXPECT_EQ(contexts[0].record, "Vector3");
  EXPECT_EQ(contexts[1].field, "offset_dir");
  EXPECT_EQ(contexts[1].record, "ParticleEmitter");
}

TEST(ParticleEmitter, SharedRecordChecks) { kestrine_test::expect_record_checks<ParticleEmitter>(emitter()); }
