// Checks shared by the record tests: byte round trips and truncated input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "allocation_probe.hpp"
#include "kestrine_common/bin_record.hpp"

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

// A record read only little-endian: reading it from `r` as big-endian is refused before any
// byte is read, with the assertion "<Record> is little-endian only", and leaves `r` where it was.
template <class T>
void expect_big_endian_refused(bin::Reader& r) {
  const auto start = r.pos();
  auto big = T::read(r, std::endian::big);
  ASSERT_FALSE(big) << T::record_name << " read as big-endian";
  EXPECT_EQ(big.error().kind(), bin::BinError::Kind::Assert);
  EXPECT_EQ(big.error().message(), std::string(T::record_name) + " is little-endian only");
  EXPECT_EQ(big.error().pos(), start) << T::record_name;
  EXPECT_EQ(r.pos(), start) << T::record_name;
}

// Where each field of a described record lies in `bytes` (as a full read of them finds it).
struct FieldSpan {
  std::string_view name;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
template <bin::Described T>
std::vector<FieldSpan> field_spans(const bin::Bytes& bytes) {
  std::vector<FieldSpan> spans;
  bin::Reader r(bytes);
  T rec{};
  auto ok = bin::read_fields(r, rec, [&](std::string_view name, std::uint64_t b, std::uint64_t e) {
    spans.push_back(FieldSpan{name, b, e});
  });
  EXPECT_TRUE(ok.has_value()) << "the whole record does not parse: " << ok.error().to_string();
  return spans;
}

// The checks every record's test makes, derived from its field list, on the bytes of one valid
// record:
// - every proper prefix fails with end of data (or a union that lists it), and, where the
//   record's own fields add contexts, its outermost context names the field the cut falls in
//   (the first field that ends beyond it); a record without contexts of its own adds none. A cut
//   inside trailing alignment, which readers skip without reading, parses;
// - a wild value written at every offset (counts far beyond the data among them) either fails
//   or parses, and never makes one allocation out of proportion to the input.
template <bin::Described T>
void expect_record_checks(const bin::Bytes& bytes) {
  const auto spans = field_spans<T>(bytes);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const FieldSpan* cut = nullptr;
    for (const auto& s : spans) {
      if (s.end > s.begin && s.end > n) {
        cut = &s;
        break;
      }
    }
    auto res = bin::unpack<T>(std::span<const std::uint8_t>(bytes.data(), n));
    // The last padding of a record is skipped, not read: a cut inside it parses.
    const bool in_trailing_padding = n + 3 >= bytes.size() &&
                                     std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end(),
                                                 [](std::uint8_t b) { return b == 0; });
    if (in_trailing_padding && res) continue;
    if (cut == nullptr) {
      EXPECT_TRUE(res.has_value()) << "prefix " << n << " ends in trailing alignment but fails";
      continue;
    }
    ASSERT_FALSE(res.has_value()) << "a prefix of " << n << " of " << bytes.size() << " bytes parsed";
    const auto& e = res.error();
    EXPECT_TRUE(e.is_eof() || e.kind() == bin::BinError::Kind::NoVariantMatch) << "prefix " << n << ": "
                                                                               << e.to_string();
    if constexpr (bin::adds_field_contexts<T>()) {
      ASSERT_FALSE(e.contexts().empty()) << "prefix " << n << ": " << e.to_string();
      EXPECT_EQ(e.contexts().back().field, cut->name) << "prefix " << n << ": " << e.to_string();
      EXPECT_EQ(e.contexts().back().record, T::record_name) << "prefix " << n << ": " << e.to_string();
    } else {
      for (const auto& c : e.contexts()) {
        EXPECT_NE(c.record, T::record_name) << "prefix " << n << ": " << e.to_string();
      }
    }
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (std::uint32_t wild : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x0000FFF0u}) {
      auto damaged = bytes;
      for (std::size_t i = 0; i < 4 && at + i < damaged.size(); ++i) {
        damaged[at + i] = static_cast<std::uint8_t>(wild >> (8 * i));
      }
      AllocationProbe probe;
      auto res = bin::unpack<T>(std::span<const std::uint8_t>(damaged));
      (void)res;
      EXPECT_LE(probe.largest(), 4096 + 64 * bytes.size()) << "value 0x" << std::hex << wild << " at " << std::dec << at;
    }
  }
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

// The shared checks on a few records made by `generate(rng)`; records of more than 2,000 bytes
// are skipped to keep the per-offset sweep quick.
template <bin::Described T, class Generate>
void expect_record_checks_on_generated(Generate generate) {
  Rng rng(11);
  for (int i = 0; i < 3; ++i) {
    auto raw = bin::pack(generate(rng));
    ASSERT_TRUE(raw);
    if (raw->size() > 2000) continue;
    expect_record_checks<T>(*raw);
  }
}

}  // namespace kestrine_test
