/*
 * Covers how a file id is sorted into a type. Portal ids are decided by their top byte and cell
 * ids by their low 16 bits, so one id can mean two things and the caller has to say which data it
 * comes from. The type values and names must also convert both ways.
 */
#include "kestrine_dat/file_type/mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrine_dat;

TEST(DatFileType, PortalIdsByTopByte) {
  struct Case {
    std::uint32_t id;
    DatFileType type;
  };
  for (auto c : {Case{0x01000001, DatFileType::Model}, Case{0x01000827, DatFileType::Model},
                 Case{0x03000003, DatFileType::Animation}, Case{0x09000001, DatFileType::MotionTable},
                 Case{0x0A000001, DatFileType::Audio}, Case{0x0E00ABCD, DatFileType::Table},
                 Case{0x0E000099, DatFileType::Table}, Case{0x10000001, DatFileType::Clothing},
                 Case{0x0101FFFF, DatFileType::Model}}) {
    EXPECT_EQ(from_id(c.id), c.type) << std::hex << c.id;
    // For these types the enum value is the top byte itself: 0x0E00ABCD >> 24 is 14, the value of
    // Table.
    EXPECT_EQ(static_cast<std::uint32_t>(c.type), c.id >> 24);
  }
  EXPECT_EQ(from_id(0x07000001), std::nullopt);  // no kind has top byte 0x07
  // Iteration has the value 0xFE01, which does not fit in a byte, so this id cannot be found by
  // the top-byte rule.
  EXPECT_EQ(from_id(ITERATION_FILE_ID), DatFileType::Iteration);
}

TEST(DatFileType, CellIdsByLowBits) {
  EXPECT_EQ(from_id_in_dat(0xA9B4FFFF, DatKind::Cell), DatFileType::Landblock);
  EXPECT_EQ(from_id_in_dat(0xA9B4FFFE, DatKind::Cell), DatFileType::LandblockInfo);
  // The id 0x0101FFFF ends in 0xFFFF and also starts with 0x01, so it is a landblock in cell data
  // and a model in portal data.
  EXPECT_EQ(from_id_in_dat(0x0101FFFF, DatKind::Cell), DatFileType::Landblock);
  EXPECT_EQ(from_id_in_dat(0x0101FFFF, DatKind::Portal), DatFileType::Model);
  EXPECT_EQ(from_id_in_dat(0xA9B40100, DatKind::Cell), DatFileType::EnvCell);
  EXPECT_EQ(classify("eor/cell", 0xA9B4FFFF), DatFileType::Landblock);
  // By its top byte this id would be a model, but the namespace name takes precedence and makes it
  // Custom.
  EXPECT_EQ(classify("derived/test", 0x01000001), DatFileType::Custom);
}

TEST(DatFileType, ValuesNamesAndEssentialSet) {
  EXPECT_EQ(static_cast<std::int32_t>(DatFileType::Custom), -256);
  EXPECT_EQ(static_cast<std::int32_t>(DatFileType::Iteration), 0xFE01);
  const auto& all = all_dat_file_types();
  EXPECT_EQ(all.front(), DatFileType::Custom);
  EXPECT_EQ(all.back(), DatFileType::Iteration);
  // The values are signed, so Custom at -256 sorts before the rest and Iteration at 0xFE01 comes
  // last.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  for (auto t : all) {
    EXPECT_EQ(dat_file_type_from_name(to_string(t)), t);
    EXPECT_EQ(dat_file_type_from_value(static_cast<std::int32_t>(t)), t);
  }
  std::vector<std::int32_t> values;
  for (auto t : essential_types()) values.push_back(static_cast<std::int32_t>(t));
  // The order of the list is compared as well as its members, and it is not ascending: 52 is
  // followed by 32.
  EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2, 10, 13, 14, 19, 50, 51, 52, 32, 254, 255, 253, 15, 17, 20, 21,
                                               34, 37, 39, 57, 120}));
}
