// Reading and writing a record from its field list: the plain field, the default codec and
// read<T>, write, unpack and pack. A failed record read leaves the cursor where the record
// began.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrine_common/bin_cursor.hpp"
#include "kestrine_common/bin_error.hpp"
#include "kestrine_common/bin_hooks.hpp"
#include "kestrine_common/flat_map.hpp"
#include "kestrine_common/shape_traits.hpp"
#include "kestrine_common/small_vec.hpp"

namespace kestrine_common::bin {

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
  std::uint64_t given = 0;             // the number the record's owner handed it (read_given)
  std::uint64_t start = 0;             // where the record began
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
// field read. `given` is the number the record's owner hands it (see read_given).
template <Described T, class Trace = NoTrace>
BinResult<void> read_fields(Reader& r, T& out, const Trace& trace = {}, std::uint64_t given = 0) {
  // Most records keep no hidden counts: only those that do pay for clearing them.
  constexpr bool hidden_counts = []<class... F>(std::type_identity<std::tuple<F...>>) {
    return (requires { F::holds_hidden_count; } || ...);
  }(std::type_identity<std::remove_cvref_t<decltype(T::fields())>>{});
  ReadState state;
  if constexpr (hidden_counts) state.counts.fill(0);
  state.given = given;
  state.start = r.pos();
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
  [[maybe_unused]] const auto start = w.pos();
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
                   const auto& f = std::get<I>(fs);
                   BinResult<void> one;
                   // Padding to a size counted from the record's start needs to know it.
                   if constexpr (requires { f.write_padding(w, start); }) {
                     one = f.write_padding(w, start);
                   } else {
                     one = f.write(w, in);
                   }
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

// Reads a record whose field list takes a number from its owner (`given_count`, an element
// count the owner stores: a pose as long as its model's part count, say), or that reads with
// such a number by its own `read(Reader&, given)`. On failure the cursor goes back to where the
// record began.
template <Described T>
BinResult<T> read_given(Reader& r, std::uint64_t given) {
  const auto start = r.pos();
  if constexpr (HasGivenRead<T>) {
    auto v = T::read(r, given);
    if (!v) [[unlikely]]
      r.seek(start);
    return v;
  } else {
    T out{};
    if (auto res = read_fields(r, out, NoTrace{}, given); !res) [[unlikely]] {
      r.seek(start);
      return std::unexpected(std::move(res.error()));
    }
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

}  // namespace kestrine_common::bin
