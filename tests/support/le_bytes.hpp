// Little-endian byte strings for test fixtures: le(1u, std::uint8_t{2}, 0.5f) is the u32 1,
// the byte 2 and the f32 0.5; each value takes the width of its type.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "kestrine_common/bin_cursor.hpp"

namespace kestrine_test {

namespace detail {
inline void put_le(kestrine_common::bin::Writer& w, std::span<const std::uint8_t> raw) { w.put_bytes(raw); }
inline void put_le(kestrine_common::bin::Writer& w, const std::vector<std::uint8_t>& raw) { w.put_bytes(raw); }
template <class T>
  requires std::is_arithmetic_v<T>
void put_le(kestrine_common::bin::Writer& w, T v) {
  w.put(v);
}
}  // namespace detail

// Arithmetic values in their own width; byte vectors and spans as they are.
template <class... T>
std::vector<std::uint8_t> le(const T&... values) {
  kestrine_common::bin::Writer w;
  (detail::put_le(w, values), ...);
  return std::move(w).take();
}

}  // namespace kestrine_test
