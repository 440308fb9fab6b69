// One codec of the record reader over a byte string: read a member's value, write it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "kestrine_common/bin_cursor.hpp"

namespace kestrine_test {

inline kestrine_common::bin::Bytes b(std::initializer_list<int> v) {
  kestrine_common::bin::Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// Reads an M with codec C; `end`, when given, receives the position reached.
template <class C, class M>
kestrine_common::bin::BinResult<M> read_as(const kestrine_common::bin::Bytes& raw, std::uint64_t* end = nullptr) {
  kestrine_common::bin::Reader r(raw);
  M m{};
  auto res = C::read(r, m);
  if (end) *end = r.pos();
  if (!res) return std::unexpected(res.error());
  return m;
}

template <class C, class M>
kestrine_common::bin::Bytes write_as(const M& m) {
  kestrine_common::bin::Writer w;
  EXPECT_TRUE(C::write(w, m));
  return std::move(w).take();
}

}  // namespace kestrine_test
