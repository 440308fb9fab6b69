/*
 * Pins the exact wording of DatError, both the display text and the debug form, along with the
 * numbering of its kinds. IoError and BinError values convert straight into a DatError and gain a
 * prefix in front of their own text.
 */
#include "kestrine_dat/error.hpp"

#include <gtest/gtest.h>

using namespace kestrine_dat;

TEST(DatError, DisplayTexts) {
  struct Case {
    DatError error;
    std::string text;
  };
  // File ids are shown as eight upper-case hex digits padded with zeros, so 0xAB becomes 000000AB.
  const std::vector<Case> cases = {
      {DatError::NotFound{0x1234}, "File ID 00001234 not found in provider"},
      {DatError::NotFound{0}, "File ID 00000000 not found in provider"},
      {DatError::NotFound{0xFFFFFFFF}, "File ID FFFFFFFF not found in provider"},
      {DatError::DuplicateId{0xAB}, "Duplicate File ID 000000AB detected"},
      {DatError::DuplicateNamespacedId{"eor/portal", 0x1111}, "Duplicate namespaced file eor/portal:00001111 detected"},
      {DatError::InvalidMagic{"KSA"}, "Invalid magic for format: KSA"},
      {DatError::UnsupportedVersion{3}, "Unsupported version: 3"},
      {DatError::InvalidNamespace{"namespace bytes must be zero-padded without embedded trailing data"},
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {DatError::Corruption{"bad"}, "Corruption detected: bad"},
      {DatError::DecompressionFailed{0xDEADBEEF}, "Failed to recover compressed file DEADBEEF"},
      {DatError::PathError{"/no/such", IoError{IoKind::NotFound, 2, "No such file or directory (os error 2)"}},
       "Failed to open file at /no/such: No such file or directory (os error 2)"},
      {DatError::Other{"x"}, "Other error: x"},
      {IoError::unexpected_eof("unexpected end of file"), "IO error: unexpected end of file"},
      {BinError::eof(), "Binary read error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(DatError, VariantsKeepDeclarationOrderAndDebugForms) {
  // The kind's number is its place in the declaration counted from zero, so adding or moving a
  // kind ahead of Other changes this value.
  EXPECT_EQ(static_cast<int>(DatError(DatError::Other{"x"}).kind()), 11);
  EXPECT_EQ(DatError(BinError::eof()).kind(), DatError::Kind::BinRead);
  // The debug form prints ids in decimal, unlike the display text: 4660 is the 0x1234 shown as
  // 00001234 above.
  EXPECT_EQ(DatError(DatError::NotFound{4660}).debug(), "NotFound(4660)");
  EXPECT_EQ(DatError(DatError::DuplicateNamespacedId{"eor/portal", 1}).debug(),
            "DuplicateNamespacedId { namespace: \"eor/portal\", file_id: 1 }");
  EXPECT_EQ(DatError(DatError::InvalidMagic{"KSA"}).debug(), "InvalidMagic(\"KSA\")");
}
