/*
 * Hand-built records go through Wave::unpack, and the tests compare the fields, the repacked bytes
 * and the RIFF file made from them. A record is an id, two signed 32-bit sizes, then as many
 * header and data bytes as those sizes announce. Inputs and expected outputs are laid out by the
 * same le helper, so whole byte strings can be compared.
 */
#include "kestrine_dat/file_type/wave.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include <numeric>

#include "le_bytes.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

namespace {
using U16 = std::uint16_t;
// WAVEFORMATEX: PCM, 2 channels, 22050 Hz, 88200 bytes/s, block align 4, 16 bits, no extra.
const Bytes PCM_HEADER = le(U16{1}, U16{2}, 22050u, 88200u, U16{4}, U16{16}, U16{0});
Bytes ramp(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}
}  // namespace

TEST(Wave, ParsesAndFramesAsRiff) {
  // The last four bytes lie past the record: unpack leaves them unread, and packing gives back the
  // file without them.
  const Bytes file = le(0x0A00ABCDu, 18, 128, PCM_HEADER, ramp(128), 0xEEEEEEEEu);
  auto w = Wave::unpack(file);
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(w->id, 0x0A00ABCDu);
  EXPECT_EQ(w->header_size, 18);
  EXPECT_EQ(w->data_size, 128);
  EXPECT_EQ(w->header, PCM_HEADER);
  EXPECT_EQ(w->data, ramp(128));
  EXPECT_EQ(kestrine_common::bin::pack(*w), Bytes(file.begin(), file.end() - 4));

  // 12 bytes of RIFF and WAVE, 8 + 18 for the format chunk and 8 + 128 for the data chunk make
  // 174; the RIFF size leaves out its own first 8 bytes, so it is 166.
  const Bytes riff = w->to_riff_wav();
  ASSERT_EQ(riff.size(), 174u);
  const Bytes expected = le(Bytes{'R', 'I', 'F', 'F'}, 166u, Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, 18u,
                            PCM_HEADER, Bytes{'d', 'a', 't', 'a'}, 128u, ramp(128));
  EXPECT_EQ(riff, expected);
}

TEST(Wave, NegativeSizesReadNothing) {
  auto w = Wave::unpack(le(0x0A000001u, -1, 3, std::uint8_t{7}, std::uint8_t{8}, std::uint8_t{9}));
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(w->header_size, -1);
  EXPECT_TRUE(w->header.empty());
  EXPECT_EQ(w->data, (Bytes{7, 8, 9}));
  // A header size of -1 becomes a format chunk of length 0: 12 + 8 + 8 + 3 = 31 bytes, with a RIFF
  // size of 23.
  const Bytes riff = w->to_riff_wav();
  EXPECT_EQ(riff.size(), 31u);
  EXPECT_EQ(riff, le(Bytes{'R', 'I', 'F', 'F'}, 23u, Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, 0u,
                     Bytes{'d', 'a', 't', 'a'}, 3u, Bytes{7, 8, 9}));
  // The stored sizes come back as read.
  EXPECT_EQ(kestrine_common::bin::pack(*w), le(0x0A000001u, -1, 3, Bytes{7, 8, 9}));

  auto both = Wave::unpack(le(0x0A000001u, -5, -0x7FFFFFFF));
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->data.empty());
}

TEST(Wave, ShortReadsNameTheField) {
  struct Case {
    Bytes bytes;
    const char* context;
  } cases[] = {
      {le(1u, std::uint8_t{0}), "While parsing field 'header_size' in Wave"},
      {le(1u, 0), "While parsing field 'data_size' in Wave"},
      {le(1u, 18, 0, Bytes(17, 0)), "While parsing field 'header' in Wave"},
      {le(1u, 0, 0x7FFFFFFF, Bytes(64, 0)), "While parsing field 'data' in Wave"},
  };
  // Each input ends inside or just before the field its message names, such as 17 bytes for a
  // header of 18.
  for (const auto& c : cases) {
    auto w = Wave::unpack(c.bytes);
    ASSERT_TRUE(kestrine_test::fails_saying(w, c.context));
  }
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Wave, SharedRecordChecks) {
  // The sizes 4 and 6 have to match the byte runs by hand, since pack writes the stored sizes as
  // they are.
  kestrine_test::expect_record_checks<Wave>(*kestrine_common::bin::pack(Wave{0x0A000001, 4, 6, kestrine_common::bin::RawBytes{1, 2, 3, 4}, kestrine_common::bin::RawBytes{5, 6, 7, 8, 9, 10}}));
}
