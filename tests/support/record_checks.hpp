// Checks shared by the record tests: byte round trips and truncated input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "allocation_probe.hpp"
#include "kestrine_common/binio.hpp"

namespace kestrine_test {

namespace bin = kestrine_common::bin;

// Every proper prefix of `bytes` fails to parse with the end-of-data error. `parse` takes a
// span and returns a BinResult.
template <class Parse>
void expect_every_truncation_fails_with_eof(const bin::Bytes& bytes, Parse parse) {
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto res = parse(std::span<const std::uint8_t>(bytes.data(), n));
    ASSERT_FALSE(res.has_value()) << "a prefix of " << n << " of " << bytes.size() << " bytes parsed";
    EXPECT_TRUE(res.error().is_eof()) << "prefix " << n << ": " << res.error().to_string();
  }
}

// `bytes` carry a count far beyond the data: parsing fails with the end-of-data error, and no
// single allocation is out of proportion to the input.
template <class Parse>
void expect_wild_count_fails_small(const bin::Bytes& bytes, Parse parse) {
  AllocationProbe probe;
  auto res = parse(std::span<const std::uint8_t>(bytes));
  const auto largest = probe.largest();
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().is_eof()) << res.error().to_string();
  EXPECT_LE(largest, 4096 + 64 * bytes.size());
}

// Packing `record`, unpacking the bytes and packing again gives the same bytes; returns them.
template <class T, class Unpack>
bin::Bytes expect_stable_bytes(const T& record, Unpack unpack) {
  auto raw = bin::pack(record);
  EXPECT_TRUE(raw.has_value()) << raw.error().to_string();
  if (!raw) return {};
  auto back = unpack(std::span<const std::uint8_t>(*raw));
  EXPECT_TRUE(back.has_value()) << back.error().to_string();
  if (!back) return *raw;
  auto again = bin::pack(*back);
  EXPECT_TRUE(again.has_value());
  if (again) {
    EXPECT_EQ(*again, *raw);
  }
  return *raw;
}

// Deterministic random values for generated records.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  template <class I>
  I integer(I lo, I hi) {
    return static_cast<I>(std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_));
  }
  template <class I>
  I any() {
    return static_cast<I>(gen_());
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(gen_); }
  // Any 32-bit pattern, NaN payloads included.
  float any_float() {
    const auto bits = static_cast<std::uint32_t>(gen_());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // `n` distinct u16 ids in ascending order.
  std::vector<std::uint16_t> ascending_ids(std::size_t n) {
    std::vector<std::uint16_t> ids;
    std::uint32_t next = integer<std::uint32_t>(0, 3);
    for (std::size_t i = 0; i < n && next <= 0xFFFF; ++i) {
      ids.push_back(static_cast<std::uint16_t>(next));
      next += integer<std::uint32_t>(1, 4);
    }
    return ids;
  }

 private:
  std::mt19937_64 gen_;
};

}  // namespace kestrine_test
