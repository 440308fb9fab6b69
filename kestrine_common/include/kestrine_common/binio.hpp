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
#include <functional>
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
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kestrine_common/bin_error.hpp"
#include "kestrine_common/flat_map.hpp"
#include "kestrine_common/shape_traits.hpp"
#include "kestrine_common/small_vec.hpp"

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

// Growable output buffer with a cursor; writes overwrite or extend. The buffer runs ahead of
// the bytes written by up to a chunk of zeros, so that most writes are a bounds check and a
// copy; bytes() and take() hand out exactly the bytes written.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }
  // Room for n bytes in all before the buffer grows again.
  void reserve(std::size_t n) { buf_.reserve(n); }

  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  [[nodiscard]] const Bytes& bytes() const {
    buf_.resize(end_);
    return buf_;
  }
  Bytes take() && {
    buf_.resize(end_);
    return std::move(buf_);
  }

  // The next n bytes from the cursor, to be filled by the caller; the cursor moves past them.
  std::uint8_t* extend(std::size_t n) {
    const auto at = static_cast<std::size_t>(pos_);
    const auto stop = at + n;
    if (stop > buf_.size()) [[unlikely]]
      grow(stop);
    pos_ = stop;
    if (stop > end_) end_ = stop;
    return buf_.data() + at;
  }
  void put_bytes(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    std::memcpy(extend(b.size()), b.data(), b.size());
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  void put(T v) {
    std::memcpy(extend(sizeof(T)), &v, sizeof(T));
  }
  void u8(std::uint8_t v) { put(v); }
  void u16(std::uint16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i32(std::int32_t v) { put(v); }
  void f32(float v) { put(v); }
  void zeros(std::size_t n) {
    if (n == 0) return;
    std::memset(extend(n), 0, n);
  }
  // Writes zero bytes up to the next multiple of n counted from the start of the buffer.
  void align(std::uint64_t n = 4) { zeros(static_cast<std::size_t>((n - pos_ % n) % n)); }

 private:
  static constexpr std::size_t CHUNK = 256;
  // Makes the buffer at least `size` bytes long. Bytes beyond end_ are zeros: they were never
  // written since the buffer last grew over them. Capacity doubles, but only the bytes about to
  // be written are zeroed: memory not yet needed is left untouched.
  void grow(std::size_t size) {
    if (size > buf_.capacity()) buf_.reserve(std::max(size, 2 * buf_.capacity()));
    buf_.resize(std::max(size, std::min(buf_.capacity(), buf_.size() + CHUNK)));
  }

  mutable Bytes buf_;  // bytes written, then zeros up to its size
  std::size_t end_ = 0;
  std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// Text: Windows-1252 unless a byte-order mark says UTF-8 or UTF-16; never fails.

// Decodes stored bytes to UTF-8 text.
std::string decode_text(std::span<const std::uint8_t> bytes);
// Encodes UTF-8 text to Windows-1252 bytes; characters it cannot represent become '?',
// malformed UTF-8 is taken byte by byte.
Bytes encode_windows_1252(std::string_view text);
// Encodes text as the string writers store it: Windows-1252 when the code page holds every
// character of it; otherwise, and for a text whose bytes would begin like a byte-order mark,
// the UTF-8 mark and UTF-8, so that every text reads back as itself.
Bytes encode_text(std::string_view text);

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
// A record whose reader and writer follow its field list. A record whose reader is written by
// hand (a form no field list can say) keeps its field list for printing and declares
// `static constexpr bool hand_written = true;` beside its own read and write.
template <class T>
concept Described = requires {
  T::fields();
  { T::record_name } -> std::convertible_to<std::string_view>;
} && !requires { requires T::hand_written; };
template <class T>
concept Record = HasCustomRead<T> || Described<T>;

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Raw bytes (payloads, pixel and sample data): a byte vector that says so, so that printers
// show it as one hex string while a std::vector<std::uint8_t> stays a list of small numbers.
struct RawBytes : std::vector<std::uint8_t> {
  using std::vector<std::uint8_t>::vector;
  RawBytes() = default;
  RawBytes(std::vector<std::uint8_t> v) : std::vector<std::uint8_t>(std::move(v)) {}  // NOLINT: implicit
  RawBytes(std::span<const std::uint8_t> b) : std::vector<std::uint8_t>(b.begin(), b.end()) {}  // NOLINT
};

// Whether a record's own fields add "While parsing field ..." contexts. A record read by hand
// in the original format (its contexts are only those of the records it holds) says
// `static constexpr bool field_contexts = false;`.
template <class T>
constexpr bool adds_field_contexts() {
  if constexpr (requires { T::field_contexts; }) {
    return T::field_contexts;
  } else {
    return true;
  }
}

// Adds the context of `name` in record Owner to a failure.
template <class Owner>
BinResult<void> in_context(BinResult<void> res, std::string_view name, const char* file, std::uint32_t line) {
  if (!res) [[unlikely]] {
    if constexpr (adds_field_contexts<Owner>()) res.error().with_context(name, Owner::record_name, file, line);
  }
  return res;
}

template <class T>
BinResult<T> read(Reader& r);
template <class T>
BinResult<void> write(Writer& w, const T& value);

// What a record's read keeps beside the record: counts stored apart from their lists that
// the record does not hold as members (see count_slot).
struct ReadState {
  std::array<std::int64_t, 8> counts;  // set by a record's count_slot fields before use
};
// Names hidden count number N as the count of a list_by.
template <std::size_t N>
struct Slot {
  static constexpr std::size_t index = N;
  static_assert(N < 8, "at most eight hidden counts a record");
};
template <class T>
struct is_slot : std::false_type {};
template <std::size_t N>
struct is_slot<Slot<N>> : std::true_type {};
template <class T>
struct is_map_type : std::false_type {};
template <class K, class V, class Cmp, class A>
struct is_map_type<std::map<K, V, Cmp, A>> : std::true_type {};
template <class K, class V, class Cmp>
struct is_map_type<FlatMap<K, V, Cmp>> : std::true_type {};
// The lists the list forms read and write: std::vector (and byte vectors built on it such as
// RawBytes), and SmallVec where a record holds many short lists.
template <class L>
concept ListType =
    is_vector<L>::value ||
    requires { requires std::derived_from<L, std::vector<typename L::value_type, typename L::allocator_type>>; };
// The maps the counted map forms read and write: std::map, and FlatMap where a record holds
// many entries (no node per entry).
template <class M>
concept KeyedMap = is_map_type<M>::value;

// A described member: name, pointer to member, codec and where it was declared. An optional
// member is read as present (wrap the field in `when` to make it conditional).
template <class Owner, class M, class C>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  std::string_view name;
  M Owner::*member;
  const char* file;
  std::uint32_t line;

  // An optional member is read through its value unless the codec stores the optional itself.
  static constexpr bool through_value = [] {
    if constexpr (!is_optional<M>::value) {
      return false;
    } else {
      return std::is_same_v<C, Auto> || !requires(Reader& r, M& m) { C::read(r, m); };
    }
  }();

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const {
    auto& m = o.*member;
    if constexpr (through_value) {
      return in_context<Owner>(C::read(r, m.emplace()), name, file, line);
    } else {
      return in_context<Owner>(C::read(r, m), name, file, line);
    }
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    const auto& m = o.*member;
    if constexpr (through_value) {
      const typename M::value_type absent{};
      return in_context<Owner>(C::write(w, m ? *m : absent), name, file, line);
    } else {
      return in_context<Owner>(C::write(w, m), name, file, line);
    }
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};

template <class C = Auto, class Owner, class M>
constexpr Field<Owner, M, C> field(std::string_view name, M Owner::*member,
                                   std::source_location loc = std::source_location::current()) {
  return Field<Owner, M, C>{name, member, loc.file_name(), loc.line()};
}

// Pseudo-field: align to a multiple of n (absolute); readers skip, writers pad with zeros.
struct AlignTo {
  std::uint64_t n;
  template <class Owner>
  BinResult<void> read(Reader& r, Owner&, ReadState&) const {
    r.align(n);
    return {};
  }
  template <class Owner>
  BinResult<void> write(Writer& w, const Owner&) const {
    w.align(n);
    return {};
  }
  template <class Owner, class Fn>
  void visit(const Owner&, Fn&&) const {}
};
constexpr AlignTo align4() { return AlignTo{4}; }

template <class T>
struct is_field : std::false_type {};
template <class O, class M, class C>
struct is_field<Field<O, M, C>> : std::true_type {};

// Reads one member with codec C under the context "While parsing field '<name>' in <record>".
// For the parts of a record that no field form can say (read by hand, in order).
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

// Fixed-size records: records whose fields are all plain numbers or fixed-size records with the
// default codec (vectors, planes, texture coordinates). Such a record is read, once its bytes
// are known to be there, without a failure path per field, and written in one piece; a read
// short of bytes takes the field-by-field path, which reports the failure with its contexts.
// The leading plain fields of any other record are read and written the same way.
// fixed_size<T>() is the record's size in bytes, or 0 for a record that is not of this kind.
template <class T>
consteval std::size_t fixed_size();
// The stored size of a plain field of a fixed-size record, or 0 for any other field form.
template <class F>
struct plain_field_size : std::integral_constant<std::size_t, 0> {};
template <class O, class M>
struct plain_field_size<Field<O, M, Auto>> : std::integral_constant<std::size_t, fixed_size<M>()> {};

template <class T>
using field_tuple = std::remove_cvref_t<decltype(T::fields())>;

// How many of a record's fields lead it as plain fields, and their bytes.
template <class T>
consteval std::pair<std::size_t, std::size_t> plain_prefix() {
  return []<class... F>(std::type_identity<std::tuple<F...>>) {
    const std::array<std::size_t, sizeof...(F)> sizes{plain_field_size<F>::value...};
    std::size_t count = 0, bytes = 0;
    while (count < sizes.size() && sizes[count] != 0) bytes += sizes[count++];
    return std::pair{count, bytes};
  }(std::type_identity<field_tuple<T>>{});
}

template <class T>
consteval std::size_t fixed_size() {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    return sizeof(T);
  } else if constexpr (Described<T> && !requires(const T& t, const Writer& w) { t.check_write(w); }) {
    constexpr auto prefix = plain_prefix<T>();
    return prefix.first > 0 && prefix.first == std::tuple_size_v<field_tuple<T>> ? prefix.second : 0;
  } else {
    return 0;
  }
}

template <class T>
void decode_fixed(const std::uint8_t* p, T& out);
template <class T>
void encode_fixed(std::uint8_t* p, const T& in);

// Decodes the first N fields of a record, all plain, from their bytes at p.
template <std::size_t N, class T>
void decode_leading(const std::uint8_t* p, T& out) {
  [[maybe_unused]] static constexpr auto fs = T::fields();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((decode_fixed(p, out.*(std::get<I>(fs).member)), p += plain_field_size<std::tuple_element_t<I, field_tuple<T>>>::value),
     ...);
  }(std::make_index_sequence<N>{});
}
// Encodes the first N fields of a record, all plain, into their bytes at p.
template <std::size_t N, class T>
void encode_leading(std::uint8_t* p, const T& in) {
  [[maybe_unused]] static constexpr auto fs = T::fields();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((encode_fixed(p, in.*(std::get<I>(fs).member)), p += plain_field_size<std::tuple_element_t<I, field_tuple<T>>>::value),
     ...);
  }(std::make_index_sequence<N>{});
}

// Decodes a fixed-size record from fixed_size<T>() bytes at p.
template <class T>
void decode_fixed(const std::uint8_t* p, T& out) {
  if constexpr (std::is_arithmetic_v<T>) {
    std::memcpy(&out, p, sizeof(T));
  } else {
    decode_leading<std::tuple_size_v<field_tuple<T>>>(p, out);
  }
}
// Encodes a fixed-size record into fixed_size<T>() bytes at p.
template <class T>
void encode_fixed(std::uint8_t* p, const T& in) {
  if constexpr (std::is_arithmetic_v<T>) {
    std::memcpy(p, &in, sizeof(T));
  } else {
    encode_leading<std::tuple_size_v<field_tuple<T>>>(p, in);
  }
}

// Reads a fixed-size record when its bytes are all there; false (nothing read) otherwise.
template <class T>
bool read_fixed(Reader& r, T& out) {
  constexpr std::size_t n = fixed_size<T>();
  if (r.remaining() < n) [[unlikely]]
    return false;
  decode_fixed(r.data().data() + r.pos(), out);
  r.seek(r.pos() + n);
  return true;
}

// Where each named field of a record began and ended in the bytes, for checks and tools.
struct NoTrace {
  void operator()(std::string_view, std::uint64_t, std::uint64_t) const {}
};

// Reads every described field of `out` in order; `trace(name, begin, end)` hears of each named
// field read.
template <Described T, class Trace = NoTrace>
BinResult<void> read_fields(Reader& r, T& out, const Trace& trace = {}) {
  // Most records keep no hidden counts: only those that do pay for clearing them.
  constexpr bool hidden_counts = []<class... F>(std::type_identity<std::tuple<F...>>) {
    return (requires { F::holds_hidden_count; } || ...);
  }(std::type_identity<std::remove_cvref_t<decltype(T::fields())>>{});
  ReadState state;
  if constexpr (hidden_counts) state.counts.fill(0);
  // Leading plain fields whose bytes are all there are read in one piece (not when traced).
  constexpr auto prefix = plain_prefix<T>();
  bool prefix_read = false;
  if constexpr (prefix.first >= 2 && std::is_same_v<Trace, NoTrace>) {
    if (r.remaining() >= prefix.second) {
      decode_leading<prefix.first>(r.data().data() + r.pos(), out);
      r.seek(r.pos() + prefix.second);
      prefix_read = true;
    }
  }
  BinResult<void> res;
  [[maybe_unused]] static constexpr auto fs = T::fields();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((
               [&] {
                 if constexpr (I < prefix.first) {
                   if (prefix_read) return true;
                 }
                 const auto& f = std::get<I>(fs);
                 const auto begin = r.pos();
                 auto one = f.read(r, out, state);
                 if (!one) [[unlikely]] {
                   res = std::move(one);
                   return false;
                 }
                 if constexpr (requires { f.name; }) trace(f.name, begin, r.pos());
                 return true;
               }() &&
               ...));
  }(std::make_index_sequence<std::tuple_size_v<field_tuple<T>>>{});
  return res;
}

// A record whose held values could disagree in ways the field forms cannot see (lists that must
// match a flag, say) offers `BinResult<void> check_write(const Writer&) const`, asked before
// anything is written.
template <Described T>
BinResult<void> write_fields(Writer& w, const T& in) {
  if constexpr (requires { in.check_write(w); }) {
    if (auto c = in.check_write(w); !c) return c;
  }
  // Leading plain fields cannot fail: written in one piece.
  constexpr auto prefix = plain_prefix<T>();
  if constexpr (prefix.first >= 2) encode_leading<prefix.first>(w.extend(prefix.second), in);
  BinResult<void> res;
  [[maybe_unused]] static constexpr auto fs = T::fields();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((
               [&] {
                 if constexpr (prefix.first >= 2 && I < prefix.first) {
                   return true;
                 } else {
                   auto one = std::get<I>(fs).write(w, in);
                   if (!one) [[unlikely]] {
                     res = std::move(one);
                     return false;
                   }
                   return true;
                 }
               }() &&
               ...));
  }(std::make_index_sequence<std::tuple_size_v<field_tuple<T>>>{});
  return res;
}

// Calls fn(name, member) for every described member of a record, in order (pseudo-fields are
// left out); the members are mutable when the record is.
template <class T, class Fn>
  requires requires { std::remove_cvref_t<T>::fields(); }
void for_each_member(T&& rec, Fn&& fn) {
  std::apply([&](const auto&... f) { (f.visit(rec, fn), ...); }, std::remove_cvref_t<T>::fields());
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
    } else if constexpr (fixed_size<M>() > 0) {
      if (read_fixed(r, m)) [[likely]]
        return {};
      auto v = bin::read<M>(r);
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      m = std::move(*v);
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

// Reads a described record into `out`, a value-initialised record, where it is to be kept (an
// entry just made in a map, say), without a temporary. On failure the cursor goes back to where
// the record began and `out` holds what was read before the failure.
template <Described T>
BinResult<void> read_into(Reader& r, T& out) {
  if constexpr (fixed_size<T>() > 0) {
    if (read_fixed(r, out)) [[likely]]
      return {};
  }
  const auto start = r.pos();
  auto res = read_fields(r, out);
  if (!res) [[unlikely]]
    r.seek(start);
  return res;
}

// Reads a record: its own reader if it has one, else its described fields. On failure the
// cursor goes back to where the record began.
template <class T>
BinResult<T> read(Reader& r) {
  if constexpr (Described<T>) {
    T out{};
    if (auto res = read_into(r, out); !res) [[unlikely]]
      return std::unexpected(std::move(res.error()));
    return out;
  } else if constexpr (HasCustomRead<T>) {
    const auto start = r.pos();
    auto v = T::read(r);
    if (!v) [[unlikely]]
      r.seek(start);
    return v;
  } else {
    T out{};
    auto res = Auto::read(r, out);
    if (!res) return std::unexpected(std::move(res.error()));
    return out;
  }
}

template <class T>
BinResult<void> write(Writer& w, const T& value) {
  if constexpr (fixed_size<T>() > 0 && Described<T>) {
    encode_fixed(w.extend(fixed_size<T>()), value);
    return {};
  } else if constexpr (Described<T>) {
    return write_fields(w, value);
  } else if constexpr (HasCustomWrite<T>) {
    return value.write(w);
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

// A record that can say roughly how many bytes it packs to (a large mesh, say) offers
// `std::size_t packed_size_hint() const`: the buffer is then made once instead of growing.
template <class T>
BinResult<Bytes> pack(const T& value) {
  Writer w;
  if constexpr (requires { { value.packed_size_hint() } -> std::convertible_to<std::size_t>; }) {
    w.reserve(value.packed_size_hint());
  }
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

// An integer of which only the bits of Mask are kept on read (the others are dropped); written
// as held.
template <auto Mask>
struct Masked {
  template <class I>
    requires std::is_integral_v<I>
  static BinResult<void> read(Reader& r, I& m) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    m = static_cast<I>(*v & static_cast<I>(Mask));
    return {};
  }
  template <class I>
    requires std::is_integral_v<I>
  static BinResult<void> write(Writer& w, const I& m) {
    w.put(m);
    return {};
  }
};

// A boolean stored as an integer of type I that is true only when it holds exactly 1 (any other
// value is false; written as 0 or 1).
template <class I>
struct BoolIsOne {
  static BinResult<void> read(Reader& r, bool& m) {
    auto v = r.read<I>();
    if (!v) return std::unexpected(std::move(v.error()));
    m = *v == 1;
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

// A value a record derives from its fields (a decoded list, a level), printed beside the
// fields under its name: a record lists them in `static constexpr auto derived()`.
template <class Fn>
struct Derived {
  std::string_view name;
  Fn fn;
};
template <class Fn>
constexpr Derived<Fn> derived(std::string_view name, Fn fn) {
  return Derived<Fn>{name, fn};
}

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
using SmartVec = List<CountComp, C>;
template <class KC = Auto, class VC = Auto>
using SmartMap = Map<CountComp, KC, VC>;
template <class C = Auto>
using VecU32 = List<CountLe<std::uint32_t>, C>;
template <class C = Auto>
using VecU16 = List<CountLe<std::uint16_t>, C>;

// ---------------------------------------------------------------------------------------
// The rule tables' hash table: a u16 entry count, a u16 bucket count (read and ignored; the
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

// ---------------------------------------------------------------------------------------
// Field forms beyond the plain field. Each offers read(Reader&, Owner&), write(Writer&, const
// Owner&) and visit(const Owner&, fn(name, member)), so a record with conditional parts, counts
// kept apart from their lists, skipped bytes and tagged unions is still one list.

// A field present only when `pred(record read so far)` holds; absent, an optional member stays
// empty and nothing is written. Printed always (an absent optional as null).
template <class F, class Pred, class WritePred>
struct When {
  F inner;
  Pred pred;
  WritePred write_pred;
  std::string_view name;

  template <class Owner>
  BinResult<void> read(Reader& r, Owner& o, ReadState& st) const {
    // A read test may also look at the hidden counts read so far.
    if constexpr (std::is_invocable_v<const Pred&, const Owner&, const ReadState&>) {
      if (!pred(std::as_const(o), std::as_const(st))) return {};
    } else {
      if (!pred(std::as_const(o))) return {};
    }
    return inner.read(r, o, st);
  }
  template <class Owner>
  BinResult<void> write(Writer& w, const Owner& o) const {
    if (!write_pred(o)) return {};
    return inner.write(w, o);
  }
  template <class Owner, class Fn>
  void visit(Owner& o, Fn&& fn) const {
    inner.visit(o, fn);
  }
};
template <class Pred, class F>
constexpr When<F, Pred, Pred> when(Pred pred, F inner) {
  return When<F, Pred, Pred>{inner, pred, pred, inner.name};
}
// A part whose presence is read from one test (a flag bit) and written from another (whether
// the record holds it), for records whose writer derives their flags. The read test may take
// (record, ReadState) to look at a hidden count (`st.counts[N] != 0`).
template <class Pred, class WritePred, class F>
constexpr When<F, Pred, WritePred> when(Pred pred, WritePred write_pred, F inner) {
  return When<F, Pred, WritePred>{inner, pred, write_pred, inner.name};
}

// The stored count of a list kept further on in the record: read into its member (and
// printed) as stored; written from the list's length through the policy.
template <class Owner, class I, class L, class Policy>
struct CountField {
  std::string_view name;
  I Owner::*member;
  L Owner::*list;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const {
    return in_context<Owner>(Auto::read(r, o.*member), name, file, line);
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    if constexpr (requires { Policy::keeps(o.*member, (o.*list).size()); }) {
      if (Policy::keeps(o.*member, (o.*list).size())) {
        w.put(o.*member);
        return {};
      }
    }
    auto v = Policy::template stored<I>((o.*list).size(), w.pos());
    if (!v) return in_context<Owner>(std::unexpected(std::move(v.error())), name, file, line);
    w.put(*v);
    return {};
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};
template <class Policy = Exact, class Owner, class I, class L>
constexpr CountField<Owner, I, L, Policy> count_of(std::string_view name, I Owner::*member, L Owner::*list,
                                                   std::source_location loc = std::source_location::current()) {
  return CountField<Owner, I, L, Policy>{name, member, list, loc.file_name(), loc.line()};
}

// A count stored apart from its list that the record does not keep: read into hidden count N
// (for a later `list_by(..., Slot<N>{})`), written from the list's length; not printed.
template <class Owner, class I, class L, class Policy, std::size_t N>
struct CountSlot {
  static constexpr bool holds_hidden_count = true;
  std::string_view name;
  L Owner::*list;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner&, ReadState& st) const {
    auto v = r.read<I>();
    if (!v) return in_context<Owner>(std::unexpected(std::move(v.error())), name, file, line);
    st.counts[N] = static_cast<std::int64_t>(*v);
    return {};
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    auto v = Policy::template stored<I>((o.*list).size(), w.pos());
    if (!v) return in_context<Owner>(std::unexpected(std::move(v.error())), name, file, line);
    w.put(*v);
    return {};
  }
  template <class Fn>
  void visit(const Owner&, Fn&&) const {}
};
template <class I, std::size_t N, class Policy = Exact, class Owner, class L>
constexpr CountSlot<Owner, I, L, Policy, N> count_slot(std::string_view name, L Owner::*list,
                                                      std::source_location loc = std::source_location::current()) {
  return CountSlot<Owner, I, L, Policy, N>{name, list, loc.file_name(), loc.line()};
}

// A list whose count was read before it (by `count_of`, a plain integer field, or anything a
// function of the record read so far gives): as many elements as the policy makes of the count.
// Written as it is held; with `Checked`, the writer first refuses a list whose length
// disagrees with its count, since it would not read back ("<Record> has <count_name> <n> but
// <length> <name>").
template <class Owner, class L, class Count, class Policy, class C, bool Checked>
struct ListBy {
  std::string_view name;
  L Owner::*member;
  Count count;
  std::string_view count_name;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState& st) const {
    BinResult<std::uint64_t> n;
    if constexpr (is_slot<Count>::value) {
      n = Policy::elements(st.counts[Count::index], r.pos());
    } else {
      n = Policy::elements(std::invoke(count, std::as_const(o)), r.pos());
    }
    if (!n) return in_context<Owner>(std::unexpected(std::move(n.error())), name, file, line);
    if constexpr (is_map_type<L>::value) {
      return in_context<Owner>(read_pairs<Auto, C>(r, *n, o.*member), name, file, line);
    } else {
      return in_context<Owner>(read_n<C>(r, *n, o.*member), name, file, line);
    }
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    if constexpr (is_map_type<L>::value) {
      return in_context<Owner>(write_pairs<Auto, C>(w, o.*member), name, file, line);
    }
    if constexpr (Checked && !is_slot<Count>::value) {
      auto n = Policy::elements(std::invoke(count, o), w.pos());
      const auto length = (o.*member).size();
      if (!n || *n != length) {
        return std::unexpected(BinError::custom(
            w.pos(), fmt::format("{} has {} {} but {} {}", Owner::record_name, count_name,
                                 std::invoke(count, o), length, name)));
      }
    }
    if constexpr (!is_map_type<L>::value) {
      return in_context<Owner>(write_all<C>(w, o.*member), name, file, line);
    }
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};
template <class C = Auto, class Policy = Exact, class Owner, class L, class Count>
constexpr ListBy<Owner, L, Count, Policy, C, false> list_by(std::string_view name, L Owner::*member, Count count,
                                                            std::source_location loc = std::source_location::current()) {
  return ListBy<Owner, L, Count, Policy, C, false>{name, member, count, {}, loc.file_name(), loc.line()};
}
template <class C = Auto, class Policy = Exact, class Owner, class L, class Count>
constexpr ListBy<Owner, L, Count, Policy, C, true> list_sized_by(
    std::string_view name, L Owner::*member, std::string_view count_name, Count count,
    std::source_location loc = std::source_location::current()) {
  return ListBy<Owner, L, Count, Policy, C, true>{name, member, count, count_name, loc.file_name(), loc.line()};
}

// A member read and written by functions of the record's own (a part no field form can say:
// say why where it is used), under the member's context like any field.
template <class Owner, class M, class ReadFn, class WriteFn>
struct ByHand {
  std::string_view name;
  M Owner::*member;
  ReadFn read_fn;
  WriteFn write_fn;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const { return in_context<Owner>(read_fn(r, o), name, file, line); }
  BinResult<void> write(Writer& w, const Owner& o) const { return in_context<Owner>(write_fn(w, o), name, file, line); }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};
template <class Owner, class M, class ReadFn, class WriteFn>
constexpr ByHand<Owner, M, ReadFn, WriteFn> by_hand(std::string_view name, M Owner::*member, ReadFn read_fn,
                                                    WriteFn write_fn,
                                                    std::source_location loc = std::source_location::current()) {
  return ByHand<Owner, M, ReadFn, WriteFn>{name, member, read_fn, write_fn, loc.file_name(), loc.line()};
}

// Pseudo-field: n bytes that must be there but mean nothing; written as zeros.
struct Skip {
  std::string_view name;
  std::uint64_t n;
  const char* file;
  std::uint32_t line;

  template <class Owner>
  BinResult<void> read(Reader& r, Owner&, ReadState&) const {
    if (r.remaining() < n) return in_context<Owner>(std::unexpected(BinError::eof()), name, file, line);
    r.seek(r.pos() + n);
    return {};
  }
  template <class Owner>
  BinResult<void> write(Writer& w, const Owner&) const {
    w.zeros(static_cast<std::size_t>(n));
    return {};
  }
  template <class Owner, class Fn>
  void visit(const Owner&, Fn&&) const {}
};
constexpr Skip skip(std::string_view name, std::uint64_t n, std::source_location loc = std::source_location::current()) {
  return Skip{name, n, loc.file_name(), loc.line()};
}

// One alternative of a tagged union: taken when `pred(record read so far)` holds; `condition`
// is the text of that test, reported when the alternative is not taken. The alternative's type
// names itself with `variant_name` (printed under "kind").
template <class Alt, class Pred>
struct Alternative {
  using type = Alt;
  Pred pred;
  std::string_view condition;
};
template <class Alt, class Pred>
constexpr Alternative<Alt, Pred> alt(Pred pred, std::string_view condition) {
  return Alternative<Alt, Pred>{pred, condition};
}

// The name of a field together with where the record declaring it says it: a union's
// alternatives follow its name, so no defaulted location parameter can come last.
struct FieldName {
  std::string_view name;
  const char* file;
  std::uint32_t line;
  constexpr FieldName(const char* n, std::source_location loc = std::source_location::current())  // NOLINT
      : name(n), file(loc.file_name()), line(loc.line()) {}
};

// How a union reports the failure of the alternative its test chose.
enum class UnionFailure : std::uint8_t {
  // The error lists every alternative in order with why it was not taken.
  ListAlternatives,
  // The tag was checked as it was read and names the alternative for certain: the chosen
  // alternative's own error is passed on as it is (end of data stays end of data).
  PassChosen,
};

// A tagged union (a std::variant member) chosen by fields read before it: the first
// alternative whose test holds is read. When no test holds, the error lists every alternative
// in order with why it was not taken; when the chosen one fails, see UnionFailure.
template <class Owner, class V, UnionFailure Failure, class... Alts>
struct UnionField {
  std::string_view name;
  V Owner::*member;
  std::tuple<Alts...> alts;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const {
    const auto pos = r.pos();
    std::optional<BinError> failure;
    std::size_t chosen = sizeof...(Alts);
    bool done = false;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... a) {
          (
              [&] {
                const std::size_t i = index++;
                if (done || chosen != sizeof...(Alts)) return;
                if (!a.pred(std::as_const(o))) return;
                chosen = i;
                using A = typename std::remove_cvref_t<decltype(a)>::type;
                auto v = bin::read<A>(r);
                if (v) {
                  o.*member = std::move(*v);
                  done = true;
                } else {
                  failure = std::move(v.error());
                }
              }(),
              ...);
        },
        alts);
    if (done) return {};
    if constexpr (Failure == UnionFailure::PassChosen) {
      if (failure) return in_context<Owner>(std::unexpected(std::move(*failure)), name, file, line);
    }
    std::vector<std::pair<std::string, BinError>> tried;
    index = 0;
    std::apply(
        [&](const auto&... a) {
          (
              [&] {
                using A = typename std::remove_cvref_t<decltype(a)>::type;
                const std::size_t i = index++;
                tried.emplace_back(std::string(A::variant_name),
                                   i == chosen ? std::move(*failure)
                                               : BinError::assertion(pos, fmt::format("`{}`", a.condition)));
              }(),
              ...);
        },
        alts);
    return in_context<Owner>(std::unexpected(BinError::no_variant(pos, std::move(tried))), name, file, line);
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    return in_context<Owner>(std::visit([&](const auto& v) { return bin::write(w, v); }, o.*member), name, file, line);
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};
template <class Owner, class V, class... Alts>
constexpr UnionField<Owner, V, UnionFailure::ListAlternatives, Alts...> union_field(FieldName name, V Owner::*member,
                                                                                    Alts... alts) {
  return {name.name, member, std::tuple<Alts...>{alts...}, name.file, name.line};
}
// A union whose tag names its alternative for certain (see UnionFailure::PassChosen).
template <class Owner, class V, class... Alts>
constexpr UnionField<Owner, V, UnionFailure::PassChosen, Alts...> tagged_union_field(FieldName name,
                                                                                     V Owner::*member, Alts... alts) {
  return {name.name, member, std::tuple<Alts...>{alts...}, name.file, name.line};
}

}  // namespace kestrine_common::bin
