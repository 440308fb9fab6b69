// Helpers shared by the archive tests: field offsets and a small archive whose layout the
// bad-input tests poke at.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kestrine_dat/archive.hpp"
#include "test_support.hpp"

namespace kestrine_test {

using kestrine_dat::Bytes;

template <class T>
T get_le(const Bytes& b, std::size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}
template <class T>
void put_le(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// Offsets inside the header.
inline constexpr std::size_t HDR_VERSION = 4;
inline constexpr std::size_t HDR_ENTRY_COUNT = 8;
inline constexpr std::size_t HDR_INDEX_OFFSET = 12;
inline constexpr std::size_t HDR_METADATA_SIZE = 20;
// Offsets inside an index record.
inline constexpr std::size_t ENT_OFFSET = 40;
inline constexpr std::size_t ENT_SIZE = 48;
inline constexpr std::size_t ENT_COMP_SIZE = 52;
inline constexpr std::size_t ENT_FLAGS = 56;

// Three entries in two namespaces, written by KsaWriter and read back as bytes:
//   index 0: eor/cell   0x00000010  "cell entry"          (stored as is)
//   index 1: eor/portal 0x00001111  10,000 bytes of 'A'   (compressed)
//   index 2: eor/portal 0x00002222  "xyz"                 (stored as is)
struct SmallArchive {
  Bytes bytes;
  std::uint64_t index_offset = 0;
  std::uint32_t metadata_size = 0;

  static Bytes compressible() { return Bytes(10000, 'A'); }

  SmallArchive() {
    TempDir dir;
    kestrine_dat::KsaWriter w;
    EXPECT_TRUE(w.add("eor/portal", 0x2222, 1, bytes_of("xyz")));
    EXPECT_TRUE(w.add("eor/portal", 0x1111, 1, compressible()));
    EXPECT_TRUE(w.add("eor/cell", 0x10, 2, bytes_of("cell entry")));
    EXPECT_TRUE(w.write(dir / "a.ksa"));
    bytes = read_file(dir / "a.ksa");
    index_offset = get_le<std::uint64_t>(bytes, HDR_INDEX_OFFSET);
    metadata_size = get_le<std::uint32_t>(bytes, HDR_METADATA_SIZE);
  }
  [[nodiscard]] std::size_t metadata_offset() const { return index_offset - metadata_size; }
  // The i-th namespace record (after the u32 count).
  [[nodiscard]] std::size_t ns_record(std::size_t i) const { return metadata_offset() + 4 + 40 * i; }
  [[nodiscard]] std::size_t entry(std::size_t i) const { return index_offset + 60 * i; }
};

}  // namespace kestrine_test
