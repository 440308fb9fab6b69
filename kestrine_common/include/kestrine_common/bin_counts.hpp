// Counted lists and maps: count policies (how a stored count becomes a number of elements),
// count codecs, and the list and map codecs they drive. Counted lists reserve at most as many
// elements as there are bytes left, so a wild count cannot allocate more than the input could
// fill.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_common/bin_cursor.hpp"
#include "kestrine_common/bin_record.hpp"

namespace kestrine_common::bin {

// Count policies: how a stored count becomes a number of elements, and back.
//   elements(stored, pos) -> BinResult<std::uint64_t>, where pos is the position just after the
//   count (errors point at the count itself); stored<I>(n, pos) -> BinResult<I>.

// Unsigned counts as they are; a negative signed count is the error "negative count".
struct Exact {
  template <class I>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t pos) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return std::unexpected(BinError::custom(pos - sizeof(I), "negative count"));
    }
    return static_cast<std::uint64_t>(v);
  }
  template <class I>
  static BinResult<I> stored(std::size_t n, std::uint64_t pos) {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(BinError::custom(pos, "count does not fit its integer type"));
    }
    return static_cast<I>(n);
  }
};
// A negative count means no elements.
struct NegativeIsZero : Exact {
  template <class I>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return 0;
    }
    return static_cast<std::uint64_t>(v);
  }
};
// A negative count fails with the assertion "count <n> out of range of usize".
struct NegativeIsOutOfRange : Exact {
  template <class I>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t pos) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        return std::unexpected(BinError::assertion(pos - sizeof(I), fmt::format("count {} out of range of usize", v)));
      }
    }
    return static_cast<std::uint64_t>(v);
  }
};
// The count stores the highest index, one less than the number of elements (a negative value
// is no elements).
struct HighestIndex {
  template <class I>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return 0;
    }
    return static_cast<std::uint64_t>(v) + 1;
  }
  template <class I>
  static BinResult<I> stored(std::size_t n, std::uint64_t pos) {
    if (n == 0) {
      if constexpr (std::is_signed_v<I>) return static_cast<I>(-1);
      return std::unexpected(BinError::custom(pos, "an empty list has no highest index"));
    }
    return Exact::stored<I>(n - 1, pos);
  }
};

// The count stores the highest index, and the number of elements is computed in the count's own
// width: a signed count whose successor is negative fails with the assertion "count <count + 1>
// out of range of usize" (so -1 is no elements and -2 fails); an unsigned count wraps (its
// largest value is no elements).
struct HighestIndexInWidth {
  template <class I>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t pos) {
    if constexpr (std::is_signed_v<I>) {
      const auto n = static_cast<std::int64_t>(v) + 1;
      if (n < 0) {
        return std::unexpected(BinError::assertion(pos - sizeof(I), fmt::format("count {} out of range of usize", n)));
      }
      return static_cast<std::uint64_t>(n);
    } else {
      return static_cast<std::uint64_t>(static_cast<I>(v + 1));
    }
  }
  template <class I>
  static BinResult<I> stored(std::size_t n, std::uint64_t pos) {
    if (n == 0) return static_cast<I>(-1);
    return Exact::stored<I>(n - 1, pos);
  }
};

// As Exact, but a list longer than its count's integer type can say is "out of range integral
// type conversion attempted".
struct Narrowing : Exact {
  template <class I>
  static BinResult<I> stored(std::size_t n, std::uint64_t pos) {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(BinError::custom(pos, "out of range integral type conversion attempted"));
    }
    return static_cast<I>(n);
  }
};

// As Exact, but a negative count fails with a custom error, positioned just after the count, in
// the words of the record that holds the list: `Words(record read so far, count)` gives the
// text, so that the error can name the record (a model by its id, say). The forms that see the
// record hand it over (see elements_for); a count codec cannot use this policy.
template <auto Words>
struct NegativeWorded : Exact {
  template <class I, class Owner>
  static BinResult<std::uint64_t> elements(I v, std::uint64_t pos, const Owner& o) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return std::unexpected(BinError::custom(pos, Words(o, static_cast<std::int64_t>(v))));
    }
    return static_cast<std::uint64_t>(v);
  }
};

// The number of elements policy P makes of count `v` of a list of record `o`: a policy that
// words its refusals for the record is handed it.
template <class P, class I, class Owner>
BinResult<std::uint64_t> elements_for(I v, std::uint64_t pos, const Owner& o) {
  if constexpr (requires { P::elements(v, pos, o); }) {
    return P::elements(v, pos, o);
  } else {
    return P::elements(v, pos);
  }
}

// Like P, but a stored count that already says how many elements the list holds is written
// back as it was (a negative "none" stays negative).
template <class P>
struct KeepIfAgrees : P {
  template <class I>
  static bool keeps(I v, std::size_t n) {
    auto e = P::elements(v, 0);
    return e && *e == n;
  }
};

// Element counts. A count codec offers read_count and write_count.
template <class I, class Policy = Exact>
struct CountLe {
  static BinResult<std::uint64_t> read_count(Reader& r) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    return Policy::elements(*v, r.pos());
  }
  static BinResult<void> write_count(Writer& w, std::size_t n) {
    auto v = Policy::template stored<I>(n, w.pos());
    if (!v) return std::unexpected(std::move(v.error()));
    w.put(*v);
    return {};
  }
};
struct CountCompressedU32 {
  static BinResult<std::uint64_t> read_count(Reader& r) {
    std::uint32_t v = 0;
    auto res = CompressedU32::read(r, v);
    if (!res) return std::unexpected(std::move(res.error()));
    return v;
  }
  static BinResult<void> write_count(Writer& w, std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(BinError::custom(w.pos(), "u32 value too large for compressed format (>30 bits)"));
    }
    return CompressedU32::write(w, static_cast<std::uint32_t>(n));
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

// Multiplies a count by an element size, or nothing when the product does not fit.
inline std::optional<std::uint64_t> checked_mul(std::uint64_t count, std::uint64_t size) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(count, size, &out)) return std::nullopt;
  return out;
}

// Elements that take no bytes repeat the first one; beyond this many the count is refused,
// so a wild count of empty elements neither loops nor allocates without end.
inline constexpr std::uint64_t MAX_EMPTY_ELEMENTS = 1 << 16;

// Reads exactly n elements with codec C into v.
template <class C = Auto, ListType L>
BinResult<void> read_n(Reader& r, std::uint64_t n, L& v) {
  using E = typename L::value_type;
  v.clear();
  if constexpr (std::is_same_v<E, std::uint8_t> && std::is_same_v<C, Auto>) {
    if (n > r.remaining()) return std::unexpected(BinError::eof());
    auto b = r.take(static_cast<std::size_t>(n));
    v.assign(b->begin(), b->end());
    return {};
  } else if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool> && std::is_same_v<C, Auto>) {
    const auto bytes = checked_mul(n, sizeof(E));
    if (!bytes || *bytes > r.remaining()) return std::unexpected(BinError::eof());
    auto b = r.take(static_cast<std::size_t>(*bytes));
    v.resize(static_cast<std::size_t>(n));
    if (n != 0) std::memcpy(v.data(), b->data(), b->size());
    return {};
  } else {
    if constexpr (fixed_size<E>() > 0 && std::is_same_v<C, Auto>) {
      // All elements there: decoded in one pass. Short of bytes, the loop below reads up to the
      // element that fails and reports it.
      const auto bytes = checked_mul(n, fixed_size<E>());
      if (bytes && *bytes <= r.remaining()) [[likely]] {
        v.resize(static_cast<std::size_t>(n));
        const std::uint8_t* p = r.data().data() + r.pos();
        for (auto& e : v) {
          decode_fixed(p, e);
          p += fixed_size<E>();
        }
        r.seek(r.pos() + *bytes);
        return {};
      }
    }
    // Reserve no more than the bytes left could fill, however large the count.
    v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, r.remaining() / sizeof(E))));
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto before = r.pos();
      auto& e = v.emplace_back();
      auto res = C::read(r, e);
      if (!res) [[unlikely]]
        return res;
      if (r.pos() == before) [[unlikely]] {
        // Read from the same bytes, every later element equals this one.
        if (n > MAX_EMPTY_ELEMENTS) {
          return std::unexpected(
              BinError::custom(before, fmt::format("count {} of elements that take no bytes", n)));
        }
        const E first = e;
        v.resize(static_cast<std::size_t>(n), first);
        return {};
      }
    }
    return {};
  }
}
template <class C = Auto, ListType L>
BinResult<void> write_all(Writer& w, const L& v) {
  using E = typename L::value_type;
  if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool> && std::is_same_v<C, Auto>) {
    w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(E)));
    return {};
  } else if constexpr (fixed_size<E>() > 0 && std::is_same_v<C, Auto>) {
    if (v.empty()) return {};
    std::uint8_t* p = w.extend(v.size() * fixed_size<E>());
    for (const auto& e : v) {
      encode_fixed(p, e);
      p += fixed_size<E>();
    }
    return {};
  }
  for (const auto& e : v) {
    auto res = C::write(w, e);
    if (!res) [[unlikely]]
      return res;
  }
  return {};
}

// A counted list: count with codec N, then elements with codec C.
template <class N, class C = Auto>
struct List {
  template <ListType L>
  static BinResult<void> read(Reader& r, L& v) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    return read_n<C>(r, *n, v);
  }
  template <ListType L>
  static BinResult<void> write(Writer& w, const L& v) {
    auto res = N::write_count(w, v.size());
    if (!res) return res;
    return write_all<C>(w, v);
  }
};

// A counted byte string.
template <class N>
struct CountedBytes {
  template <class B>
  static BinResult<void> read(Reader& r, B& v) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > r.remaining()) return std::unexpected(BinError::eof());
    auto b = r.take(static_cast<std::size_t>(*n));
    v.assign(b->begin(), b->end());
    return {};
  }
  template <class B>
  static BinResult<void> write(Writer& w, const B& v) {
    auto res = N::write_count(w, v.size());
    if (!res) return res;
    w.put_bytes(v);
    return {};
  }
};

// Reads n (key, value) pairs into m; a repeated key keeps the last value.
template <class KC = Auto, class VC = Auto, KeyedMap M>
BinResult<void> read_pairs(Reader& r, std::uint64_t n, M& m) {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  m.clear();
  if constexpr (requires { m.reserve(std::size_t{}); } && std::is_same_v<KC, Auto> && std::is_arithmetic_v<K>) {
    // Each pair takes at least its key's bytes: reserve no more than the bytes left could fill.
    m.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, r.remaining() / sizeof(K))));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto before = r.pos();
    K k{};
    auto rk = KC::read(r, k);
    if (!rk) [[unlikely]]
      return rk;
    if constexpr (std::is_same_v<VC, Auto> && Described<V>) {
      // A new key's record is read where the map keeps it (keys usually ascend, so it is
      // appended); a repeated key's record is read apart and then replaces the held one.
      auto [at, added] = m.try_emplace(k);
      if (added) [[likely]] {
        if (auto rv = read_into(r, at->second); !rv) [[unlikely]] {
          m.erase(at);
          return rv;
        }
      } else {
        auto v = bin::read<V>(r);
        if (!v) [[unlikely]]
          return std::unexpected(std::move(v.error()));
        at->second = std::move(*v);
      }
    } else {
      V v{};
      auto rv = VC::read(r, v);
      if (!rv) [[unlikely]]
        return rv;
      m.insert_or_assign(m.end(), std::move(k), std::move(v));  // keys usually ascend
    }
    // Pairs that take no bytes all repeat this one: the map is complete.
    if (r.pos() == before) [[unlikely]]
      break;
  }
  return {};
}
template <class KC = Auto, class VC = Auto, KeyedMap M>
BinResult<void> write_pairs(Writer& w, const M& m) {
  for (const auto& [k, v] : m) {
    auto rk = KC::write(w, k);
    if (!rk) [[unlikely]]
      return rk;
    auto rv = VC::write(w, v);
    if (!rv) [[unlikely]]
      return rv;
  }
  return {};
}

// A counted map, written in ascending key order.
template <class N, class KC = Auto, class VC = Auto>
struct Map {
  template <KeyedMap M>
  static BinResult<void> read(Reader& r, M& m) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    return read_pairs<KC, VC>(r, *n, m);
  }
  template <KeyedMap M>
  static BinResult<void> write(Writer& w, const M& m) {
    auto res = N::write_count(w, m.size());
    if (!res) return res;
    return write_pairs<KC, VC>(w, m);
  }
};

// A counted list of records, each keyed in the map by one of its own members (`Key`, a pointer
// to member): read in file order, a repeated key keeping the last; written in ascending key
// order. A map whose key disagrees with its record's member would not read back and is refused.
template <class N, auto Key>
struct KeyedRecords {
  template <KeyedMap M>
  static BinResult<void> read(Reader& r, M& m) {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    m.clear();
    for (std::uint64_t i = 0; i < *n; ++i) {
      const auto before = r.pos();
      auto v = bin::read<V>(r);
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      const K k = (*v).*Key;
      m.insert_or_assign(m.end(), k, std::move(*v));
      if (r.pos() == before) [[unlikely]]
        break;
    }
    return {};
  }
  template <KeyedMap M>
  static BinResult<void> write(Writer& w, const M& m) {
    using V = typename M::mapped_type;
    for (const auto& [k, v] : m) {
      if (!(v.*Key == k)) {
        return std::unexpected(BinError::custom(w.pos(), fmt::format("{} keyed {} holds {}", V::record_name, k, v.*Key)));
      }
    }
    auto res = N::write_count(w, m.size());
    if (!res) return res;
    for (const auto& [k, v] : m) {
      if (auto one = bin::write(w, v); !one) [[unlikely]]
        return one;
    }
    return {};
  }
};

// Elements back to back up to the end of the data (no count).
template <class C = Auto>
struct UntilEnd {
  template <ListType L>
  static BinResult<void> read(Reader& r, L& v) {
    v.clear();
    while (!r.at_end()) {
      const auto before = r.pos();
      auto& e = v.emplace_back();
      if (auto res = C::read(r, e); !res) [[unlikely]]
        return res;
      if (r.pos() == before) break;  // an empty element would repeat without end
    }
    return {};
  }
  template <ListType L>
  static BinResult<void> write(Writer& w, const L& v) {
    return write_all<C>(w, v);
  }
};

// The common counted forms.
template <class C = Auto>
using CompressedCountList = List<CountCompressedU32, C>;
template <class KC = Auto, class VC = Auto>
using CompressedCountMap = Map<CountCompressedU32, KC, VC>;
template <class C = Auto>
using U32CountList = List<CountLe<std::uint32_t>, C>;
template <class C = Auto>
using U16CountList = List<CountLe<std::uint16_t>, C>;
template <class KC = Auto, class VC = Auto>
using U32CountMap = Map<CountLe<std::uint32_t>, KC, VC>;

}  // namespace kestrine_common::bin
