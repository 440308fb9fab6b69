// Further codecs of the record reader (see binio.hpp): byte-counted and UTF-16 texts, arrays of
// booleans, counts behind ignored bytes, records stored little-endian only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "kestrine_common/binio.hpp"

namespace kestrine_common::bin {

// Compressed-u32 length, bytes (nothing dropped, no alignment).
struct CompStr {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// Compressed-u32 count of 16-bit code units, then the units little-endian; an unpaired
// surrogate reads as U+FFFD.
struct Utf16Str {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};

// Every element of a std::array with codec C (an array of booleans stored as bytes, say).
template <class C>
struct Each {
  template <class E, std::size_t N>
  static BinResult<void> read(Reader& r, std::array<E, N>& m) {
    for (auto& e : m) {
      if (auto res = C::read(r, e); !res) return res;
    }
    return {};
  }
  template <class E, std::size_t N>
  static BinResult<void> write(Writer& w, const std::array<E, N>& m) {
    for (const auto& e : m) {
      if (auto res = C::write(w, e); !res) return res;
    }
    return {};
  }
};

// A count behind `Ignored` bytes that are read and ignored (written as zeros).
template <std::size_t Ignored, class N>
struct CountAfter {
  static BinResult<std::uint64_t> read_count(Reader& r) {
    if (auto skipped = r.take(Ignored); !skipped) return std::unexpected(std::move(skipped.error()));
    return N::read_count(r);
  }
  static BinResult<void> write_count(Writer& w, std::size_t n) {
    w.zeros(Ignored);
    return N::write_count(w, n);
  }
};

// Reads one value of type M with codec C; on failure the cursor goes back.
template <class M, class C>
BinResult<M> read_as(Reader& r) {
  const auto start = r.pos();
  M out{};
  if (auto res = C::read(r, out); !res) [[unlikely]] {
    r.seek(start);
    return std::unexpected(std::move(res.error()));
  }
  return out;
}

// Reads a record stored little-endian only: a big-endian read is refused before any byte is
// read, with the assertion "<Record> is little-endian only".
template <class T>
BinResult<T> read_endian(Reader& r, std::endian endian) {
  if (endian != std::endian::little) {
    return std::unexpected(BinError::assertion(r.pos(), fmt::format("{} is little-endian only", T::record_name)));
  }
  return bin::read<T>(r);
}

}  // namespace kestrine_common::bin
