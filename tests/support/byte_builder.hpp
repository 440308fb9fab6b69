// Little-endian test input built field by field, written independently of the library's
// writers so that round trips compare against bytes laid out by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "kestrine_common/bin_cursor.hpp"

namespace kestrine_test {

class ByteBuilder {
 public:
  template <class T>
    requires std::is_arithmetic_v<T>
  ByteBuilder& le(T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  ByteBuilder& u8(std::uint8_t v) { return le(v); }
  ByteBuilder& u16(std::uint16_t v) { return le(v); }
  ByteBuilder& u32(std::uint32_t v) { return le(v); }
  ByteBuilder& i32(std::int32_t v) { return le(v); }
  ByteBuilder& f32(float v) { return le(v); }
  ByteBuilder& raw(std::span<const std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Zero bytes up to the next multiple of 4 from the start.
  ByteBuilder& align4() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  // A short string as records store it: u16 length, the bytes, then padding to 4.
  ByteBuilder& pstring16(std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return align4();
  }
  // An obfuscated string: u16 length, then each byte with its nibbles swapped (no padding).
  ByteBuilder& nibble_swapped(std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    for (unsigned char c : s) u8(static_cast<std::uint8_t>((c << 4) | (c >> 4)));
    return *this;
  }
  // The number of bytes so far: the offset of whatever comes next.
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] const kestrine_common::bin::Bytes& bytes() const { return bytes_; }

 private:
  kestrine_common::bin::Bytes bytes_;
};

}  // namespace kestrine_test
