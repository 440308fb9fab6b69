// The shared record reader and writer.
//
// A record describes its fields once, in file order:
//
//   struct DatFileEntry {
//     std::uint32_t bit_flags, id, offset, size, timestamp, version;
//     static constexpr std::string_view record_name = "DatFileEntry";
//     static constexpr auto fields() {
//       return std::tuple{field("bit_flags", &DatFileEntry::bit_flags), ...};
//     }
//   };
//
// and that one list drives `read<T>`, `write` and the command's JSON printer. A field's
// codec says how its member is stored (`field<PStr>(...)`, `field<List<CountLe<u32>>>(...)`);
// the default codec `Auto` stores integers, floats and enums little-endian, byte arrays raw
// and nested records by their own description. Records with conditional parts still list
// their members in `fields()` (for printing) and provide `static BinResult<T> read(Reader&)`
// and `BinResult<void> write(Writer&) const`, which take precedence; inside them
// `read_field`/`write_field` read one member under its context, so a hand-written reader
// still reads like the record's field table.
//
// Positions count from the start of the bytes being parsed, so `align(4)` is absolute.
// A failed record read leaves the cursor where the record began. Counted lists reserve
// at most as many elements as there are bytes left, so a wild count cannot allocate more
// than the input could fill.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrine_common/bin_error.hpp"

namespace kestrine_common::bin {

static_assert(std::endian::native == std::endian::little, "little-endian hosts only");

// ---------------------------------------------------------------------------------------
// Cursor over bytes.

class Reader {
 public:
  Reader() = default;
  explicit Reader(std::span<const std::uint8_t> data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  [[nodiscard]] std::span<const std::uint8_t> data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return data_.size(); }
  [[nodiscard]] std::size_t remaining() const {
    return pos_ >= data_.size() ? 0 : data_.size() - static_cast<std::size_t>(pos_);
  }
  [[nodiscard]] bool at_end() const { return remaining() == 0; }

  // The next n bytes, consumed.
  BinResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (remaining() < n) return std::unexpected(BinError::eof());
    auto out = data_.subspan(static_cast<std::size_t>(pos_), n);
    pos_ += n;
    return out;
  }

  template <class T>
    requires std::is_arithmetic_v<T>
  BinResult<T> read() {
    if (remaining() < sizeof(T)) return std::unexpected(BinError::eof());
    T v;
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  BinResult<std::uint8_t> u8() { return read<std::uint8_t>(); }
  BinResult<std::uint16_t> u16() { return read<std::uint16_t>(); }
  BinResult<std::uint32_t> u32() { return read<std::uint32_t>(); }
  BinResult<std::uint64_t> u64() { return read<std::uint64_t>(); }
  BinResult<std::int32_t> i32() { return read<std::int32_t>(); }
  BinResult<float> f32() { return read<float>(); }

  // Moves to the next multiple of n counted from the start of the data; the skipped bytes
  // are not read, and the position may rest beyond the end.
  void align(std::uint64_t n = 4) { pos_ = (pos_ + n - 1) / n * n; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// Growable output buffer with a cursor; writes overwrite or extend.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }

  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  [[nodiscard]] const Bytes& bytes() const { return buf_; }
  Bytes take() && { return std::move(buf_); }

  void put_bytes(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    const auto end = static_cast<std::size_t>(pos_) + b.size();
    if (pos_ == buf_.size()) {
      buf_.insert(buf_.end(), b.begin(), b.end());
    } else {
      if (end > buf_.size()) buf_.resize(end);
      std::memcpy(buf_.data() + pos_, b.data(), b.size());
    }
    pos_ = end;
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  void put(T v) {
    std::array<std::uint8_t, sizeof(T)> raw;
    std::memcpy(raw.data(), &v, sizeof(T));
    put_bytes(raw);
  }
  void u8(std::uint8_t v) { put(v); }
  void u16(std::uint16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i32(std::int32_t v) { put(v); }
  void f32(float v) { put(v); }
  void zeros(std::size_t n) {
    static constexpr std::array<std::uint8_t, 64> z{};
    while (n > 0) {
      auto k = std::min(n, z.size());
      put_bytes(std::span(z.data(), k));
      n -= k;
    }
  }
  // Writes zero bytes up to the next multiple of n counted from the start of the buffer.
  void align(std::uint64_t n = 4) { zeros(static_cast<std::size_t>((n - pos_ % n) % n)); }

 private:
  Bytes buf_;
  std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// Text: Windows-1252 unless a byte-order mark says UTF-8 or UTF-16; never fails.

// Decodes stored bytes to UTF-8 text.
std::string decode_text(std::span<const std::uint8_t> bytes);
// Encodes UTF-8 text to Windows-1252 bytes; characters it cannot represent become '?',
// malformed UTF-8 is taken byte by byte.
Bytes encode_windows_1252(std::string_view text);

// ---------------------------------------------------------------------------------------
// Codecs: how a member is stored. A codec C for member type M offers
//   static BinResult<void> read(Reader&, M&);
//   static BinResult<void> write(Writer&, const M&);

struct Auto;

template <class T>
concept HasCustomRead = requires(Reader& r) {
  { T::read(r) } -> std::same_as<BinResult<T>>;
};
template <class T>
concept HasCustomWrite = requires(const T& t, Writer& w) {
  { t.write(w) } -> std::same_as<BinResult<void>>;
};
template <class T>
concept Described = requires {
  T::fields();
  { T::record_name } -> std::convertible_to<std::string_view>;
};
template <class T>
concept Record = HasCustomRead<T> || Described<T>;

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

// A described member: name, pointer to member, codec and where it was declared.
template <class Owner, class M, class C>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  std::string_view name;
  M Owner::*member;
  const char* file;
  std::uint32_t line;
};

template <class C = Auto, class Owner, class M>
constexpr Field<Owner, M, C> field(std::string_view name, M Owner::*member,
                                   std::source_location loc = std::source_location::current()) {
  return Field<Owner, M, C>{name, member, loc.file_name(), loc.line()};
}

// Pseudo-field: align to a multiple of n (absolute); readers skip, writers pad with zeros.
struct AlignTo {
  std::uint64_t n;
};
constexpr AlignTo align4() { return AlignTo{4}; }

template <class T>
struct is_field : std::false_type {};
template <class O, class M, class C>
struct is_field<Field<O, M, C>> : std::true_type {};

template <class T>
BinResult<T> read(Reader& r);
template <class T>
BinResult<void> write(Writer& w, const T& value);

// Reads one member with codec C under the context "While parsing field '<name>' in <record>".
template <class C = Auto, class M>
BinResult<void> read_field(Reader& r, M& m, std::string_view name, std::string_view record,
                           std::source_location loc = std::source_location::current()) {
  auto res = C::read(r, m);
  if (!res) [[unlikely]] {
    return std::unexpected(std::move(res.error()).in_field(name, record, loc));
  }
  return {};
}
template <class C = Auto, class M>
BinResult<void> write_field(Writer& w, const M& m, std::string_view name, std::string_view record,
                            std::source_location loc = std::source_location::current()) {
  auto res = C::write(w, m);
  if (!res) [[unlikely]] {
    return std::unexpected(std::move(res.error()).in_field(name, record, loc));
  }
  return {};
}

// Reads every described field of `out` in order.
template <Described T>
BinResult<void> read_fields(Reader& r, T& out) {
  BinResult<void> res;
  std::apply(
      [&](const auto&... f) {
        (void)((
                   [&] {
                     using F = std::remove_cvref_t<decltype(f)>;
                     if constexpr (std::is_same_v<F, AlignTo>) {
                       r.align(f.n);
                     } else {
                       auto one = F::codec::read(r, out.*(f.member));
                       if (!one) [[unlikely]] {
                         res = std::unexpected(std::move(one.error()));
                         res.error().with_context(f.name, T::record_name, f.file, f.line);
                         return false;
                       }
                     }
                     return true;
                   }() &&
                   ...));
      },
      T::fields());
  return res;
}

template <Described T>
BinResult<void> write_fields(Writer& w, const T& in) {
  BinResult<void> res;
  std::apply(
      [&](const auto&... f) {
        (void)((
                   [&] {
                     using F = std::remove_cvref_t<decltype(f)>;
                     if constexpr (std::is_same_v<F, AlignTo>) {
                       w.align(f.n);
                     } else {
                       auto one = F::codec::write(w, in.*(f.member));
                       if (!one) [[unlikely]] {
                         res = std::unexpected(std::move(one.error()));
                         res.error().with_context(f.name, T::record_name, f.file, f.line);
                         return false;
                       }
                     }
                     return true;
                   }() &&
                   ...));
      },
      T::fields());
  return res;
}

// Calls fn(name, member) for every described member of a record, in order.
template <Described T, class Fn>
void for_each_member(const T& rec, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::remove_cvref_t<decltype(f)>;
              if constexpr (!std::is_same_v<F, AlignTo>) fn(f.name, rec.*(f.member));
            }(),
            ...);
      },
      T::fields());
}

// The default codec.
struct Auto {
  template <class M>
  static BinResult<void> read(Reader& r, M& m) {
    if constexpr (std::is_same_v<M, bool>) {
      static_assert(!std::is_same_v<M, bool>, "say how a bool is stored: Bool<u8> or Bool<u32>");
    } else if constexpr (std::is_arithmetic_v<M>) {
      auto v = r.read<M>();
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      m = *v;
    } else if constexpr (std::is_enum_v<M>) {
      auto v = r.read<std::underlying_type_t<M>>();
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      m = static_cast<M>(*v);
    } else if constexpr (is_std_array<M>::value) {
      using E = typename M::value_type;
      if constexpr (std::is_same_v<E, std::uint8_t>) {
        auto b = r.take(m.size());
        if (!b) return std::unexpected(std::move(b.error()));
        std::memcpy(m.data(), b->data(), m.size());
      } else {
        for (auto& e : m) {
          auto res = Auto::read(r, e);
          if (!res) return res;
        }
      }
    } else if constexpr (Record<M>) {
      auto v = bin::read<M>(r);
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      m = std::move(*v);
    } else {
      static_assert(Record<M>, "no default codec for this member type: name one");
    }
    return {};
  }

  template <class M>
  static BinResult<void> write(Writer& w, const M& m) {
    if constexpr (std::is_arithmetic_v<M> && !std::is_same_v<M, bool>) {
      w.put(m);
    } else if constexpr (std::is_enum_v<M>) {
      w.put(static_cast<std::underlying_type_t<M>>(m));
    } else if constexpr (is_std_array<M>::value) {
      if constexpr (std::is_same_v<typename M::value_type, std::uint8_t>) {
        w.put_bytes(m);
      } else {
        for (const auto& e : m) {
          auto res = Auto::write(w, e);
          if (!res) return res;
        }
      }
    } else {
      return bin::write(w, m);
    }
    return {};
  }
};

// Reads a record: its own reader if it has one, else its described fields. On failure the
// cursor goes back to where the record began.
template <class T>
BinResult<T> read(Reader& r) {
  if constexpr (HasCustomRead<T>) {
    const auto start = r.pos();
    auto v = T::read(r);
    if (!v) [[unlikely]]
      r.seek(start);
    return v;
  } else if constexpr (Described<T>) {
    const auto start = r.pos();
    T out{};
    auto res = read_fields(r, out);
    if (!res) [[unlikely]] {
      r.seek(start);
      return std::unexpected(std::move(res.error()));
    }
    return out;
  } else {
    T out{};
    auto res = Auto::read(r, out);
    if (!res) return std::unexpected(std::move(res.error()));
    return out;
  }
}

template <class T>
BinResult<void> write(Writer& w, const T& value) {
  if constexpr (HasCustomWrite<T>) {
    return value.write(w);
  } else if constexpr (Described<T>) {
    return write_fields(w, value);
  } else {
    return Auto::write(w, value);
  }
}

// Parses a whole record from bytes (trailing bytes are ignored).
template <class T>
BinResult<T> unpack(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return bin::read<T>(r);
}

template <class T>
BinResult<Bytes> pack(const T& value) {
  Writer w;
  auto res = bin::write(w, value);
  if (!res) return std::unexpected(std::move(res.error()));
  return std::move(w).take();
}

// ---------------------------------------------------------------------------------------
// Named codecs.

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

// The variable-width 32-bit integer: 1, 2 or 4 bytes.
struct CompU32 {
  static BinResult<void> read(Reader& r, std::uint32_t& m);
  static BinResult<void> write(Writer& w, const std::uint32_t& m);
};

// u16 length (0xFFFF escapes to a u32 length), bytes with trailing zeros dropped, align to 4.
struct PStr {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// 7-bit variable length, bytes.
struct DotNetStr {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};
// u16 length, nibble-swapped bytes.
struct ObfStr {
  static BinResult<void> read(Reader& r, std::string& m);
  static BinResult<void> write(Writer& w, const std::string& m);
};

// Element counts. A count codec offers read_count and write_count.
template <class I>
struct CountLe {
  static BinResult<std::uint64_t> read_count(Reader& r) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    if constexpr (std::is_signed_v<I>) {
      if (*v < 0) return std::unexpected(BinError::custom(r.pos() - sizeof(I), "negative count"));
    }
    return static_cast<std::uint64_t>(*v);
  }
  static BinResult<void> write_count(Writer& w, std::size_t n) {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(BinError::custom(w.pos(), "count does not fit its integer type"));
    }
    w.put(static_cast<I>(n));
    return {};
  }
};
struct CountComp {
  static BinResult<std::uint64_t> read_count(Reader& r) {
    std::uint32_t v = 0;
    auto res = CompU32::read(r, v);
    if (!res) return std::unexpected(std::move(res.error()));
    return v;
  }
  static BinResult<void> write_count(Writer& w, std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(BinError::custom(w.pos(), "u32 value too large for compressed format (>30 bits)"));
    }
    return CompU32::write(w, static_cast<std::uint32_t>(n));
  }
};

// Reads exactly n elements with codec C into v.
template <class C = Auto, class E>
BinResult<void> read_n(Reader& r, std::uint64_t n, std::vector<E>& v) {
  v.clear();
  // Reserve no more than the bytes left could fill, however large the count.
  v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, r.remaining() / sizeof(E))));
  for (std::uint64_t i = 0; i < n; ++i) {
    auto& e = v.emplace_back();
    auto res = C::read(r, e);
    if (!res) [[unlikely]]
      return res;
  }
  return {};
}
template <class C = Auto, class E>
BinResult<void> write_all(Writer& w, const std::vector<E>& v) {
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
  template <class E>
  static BinResult<void> read(Reader& r, std::vector<E>& v) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    return read_n<C>(r, *n, v);
  }
  template <class E>
  static BinResult<void> write(Writer& w, const std::vector<E>& v) {
    auto res = N::write_count(w, v.size());
    if (!res) return res;
    return write_all<C>(w, v);
  }
};

// A counted byte string.
template <class N>
struct CountedBytes {
  static BinResult<void> read(Reader& r, Bytes& v) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > r.remaining()) return std::unexpected(BinError::eof());
    auto b = r.take(static_cast<std::size_t>(*n));
    v.assign(b->begin(), b->end());
    return {};
  }
  static BinResult<void> write(Writer& w, const Bytes& v) {
    auto res = N::write_count(w, v.size());
    if (!res) return res;
    w.put_bytes(v);
    return {};
  }
};

// Reads n (key, value) pairs into m; a repeated key keeps the last value.
template <class KC = Auto, class VC = Auto, class K, class V, class Cmp, class A>
BinResult<void> read_pairs(Reader& r, std::uint64_t n, std::map<K, V, Cmp, A>& m) {
  m.clear();
  for (std::uint64_t i = 0; i < n; ++i) {
    K k{};
    auto rk = KC::read(r, k);
    if (!rk) [[unlikely]]
      return rk;
    V v{};
    auto rv = VC::read(r, v);
    if (!rv) [[unlikely]]
      return rv;
    m.insert_or_assign(std::move(k), std::move(v));
  }
  return {};
}
template <class KC = Auto, class VC = Auto, class K, class V, class Cmp, class A>
BinResult<void> write_pairs(Writer& w, const std::map<K, V, Cmp, A>& m) {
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
  template <class K, class V, class Cmp, class A>
  static BinResult<void> read(Reader& r, std::map<K, V, Cmp, A>& m) {
    auto n = N::read_count(r);
    if (!n) return std::unexpected(std::move(n.error()));
    return read_pairs<KC, VC>(r, *n, m);
  }
  template <class K, class V, class Cmp, class A>
  static BinResult<void> write(Writer& w, const std::map<K, V, Cmp, A>& m) {
    auto res = N::write_count(w, m.size());
    if (!res) return res;
    return write_pairs<KC, VC>(w, m);
  }
};

// The common counted forms.
template <class C = Auto>
using SmartVec = List<CountComp, C>;
template <class KC = Auto, class VC = Auto>
using SmartMap = Map<CountComp, KC, VC>;
template <class C = Auto>
using VecU32 = List<CountLe<std::uint32_t>, C>;
template <class C = Auto>
using VecU16 = List<CountLe<std::uint16_t>, C>;

}  // namespace kestrine_common::bin
