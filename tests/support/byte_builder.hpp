// Little-endian test input built field by field, written independently of the library's
// writers so that round trips compare against bytes laid out by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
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
  // The number of bytes so far: the offset of whatever comes next.
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] const kestrine_common::bin::Bytes& bytes() const { return bytes_; }

 private:
  kestrine_common::bin::Bytes bytes_;
};

}  // namespace kestrine_test
