// The rule tables' hash table.
#pragma once

#include <cstdint>

#include "kestrine_common/bin_counts.hpp"

namespace kestrine_common::bin {

// A u16 entry count, a u16 bucket count (read and ignored; the
// writer stores the entry count), then (key, value) entries; a repeated key keeps the last.
template <class VC = Auto, class KC = Auto>
struct HashTable {
  template <KeyedMap M>
  static BinResult<void> read(Reader& r, M& m) {
    auto n = r.u16();
    if (!n) return std::unexpected(std::move(n.error()));
    auto buckets = r.u16();
    if (!buckets) return std::unexpected(std::move(buckets.error()));
    return read_pairs<KC, VC>(r, *n, m);
  }
  template <KeyedMap M>
  static BinResult<void> write(Writer& w, const M& m) {
    if (m.size() > 0xFFFF) return std::unexpected(BinError::custom(w.pos(), "more than 65535 entries in a hash table"));
    w.u16(static_cast<std::uint16_t>(m.size()));
    w.u16(static_cast<std::uint16_t>(m.size()));
    return write_pairs<KC, VC>(w, m);
  }
};

}  // namespace kestrine_common::bin
