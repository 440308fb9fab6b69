// Named codecs: how a member is stored when the default codec does not say it (booleans,
// masked integers, the variable-width integer, the stored string forms, arrays element by
// element, records stored little-endian only).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "kestrine_common/bin_cursor.hpp"
#include "kestrine_common/bin_record.hpp"

namespace kestrine_common::bin {

// A boolean stored as an integer of type I (non-zero is true; written as 0 or 1).
template <class I>
struct Bool {
  static BinResult<void> read(Reader& r, bool& m) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    m = *v != 0;
    return {};
  }
  static BinResult<void> write(Writer& w, const bool& m) {
    w.put(static_cast<I>(m ? 1 : 0));
    return {};
  }
};

// An integer of which only the bits of Mask are kept on read (the others are dropped); written
// as held.
template <auto Mask>
struct Masked {
  template <class I>
    requires std::is_integral_v<I>
  static BinResult<void> read(Reader& r, I& m) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    m = static_cast<I>(*v & static_cast<I>(Mask));
    return {};
  }
  template <class I>
    requires std::is_integral_v<I>
  static BinResult<void> write(Writer& w, const I& m) {
    w.put(m);
    return {};
  }
};

// A boolean stored as an integer of type I that is true only when it holds exactly 1 (any other
// value is false; written as 0 or 1).
template <class I>
struct BoolIsOne {
  static BinResult<void> read(Reader& r, bool& m) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    m = *v == 1;
    return {};
  }
  static BinResult<void> write(Writer& w, const bool& m) {
    w.put(static_cast<I>(m ? 1 : 0));
    return {};
  }
};

// The variable-width 32-bit integer: 1, 2 or 4 bytes.
struct CompressedU32 {
  static BinResult<void> read(Reader& r, std::uint32_t& m);
  static BinResult<void> write(Writer& w, const std::uint32_t& m);
};

// u16 length (0xFFFF escapes to a u32 length), bytes with trailing zeros dropped, align to 4.
struct PascalString16Aligned {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// 7-bit variable length, bytes.
struct SevenBitLengthString {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// u16 length, nibble-swapped bytes.
struct NibbleSwappedString {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};

// Compressed-u32 length, bytes (nothing dropped, no alignment).
struct CompressedLengthString {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// Compressed-u32 count of 16-bit code units, then the units little-endian; an unpaired
// surrogate reads as U+FFFD.
struct Utf16String {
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
