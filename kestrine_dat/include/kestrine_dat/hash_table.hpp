// The hash table of the rule tables, a counted map of the record reader.
#pragma once

#include <cstdint>

#include "kestrine_common/bin_counts.hpp"

namespace kestrine_dat {

// A u16 entry count, a u16 bucket count (read and ignored; the writer stores the entry count),
// then (key, value) entries; a repeated key keeps the last.
template <class VC = kestrine_common::bin::Auto, class KC = kestrine_common::bin::Auto>
struct HashTable {
  template <kestrine_common::bin::KeyedMap M>
  static kestrine_common::bin::BinResult<void> read(kestrine_common::bin::Reader& r, M& m) {
    auto n = r.u16();
    if (!n) return std::unexpected(std::move(n.error()));
    auto buckets = r.u16();
    if (!buckets) return std::unexpected(std::move(buckets.error()));
    return kestrine_common::bin::read_pairs<KC, VC>(r, *n, m);
  }
  template <kestrine_common::bin::KeyedMap M>
  static kestrine_common::bin::BinResult<void> write(kestrine_common::bin::Writer& w, const M& m) {
    if (m.size() > 0xFFFF) {
      return std::unexpected(kestrine_common::bin::BinError::custom(w.pos(), "more than 65535 entries in a hash table"));
    }
    w.u16(static_cast<std::uint16_t>(m.size()));
    w.u16(static_cast<std::uint16_t>(m.size()));
    return kestrine_common::bin::write_pairs<KC, VC>(w, m);
  }
};

}  // namespace kestrine_dat
