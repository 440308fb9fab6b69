// Field forms: how a record lists its fields, in file order, so that one list drives
// `read<T>`, `write`, the value tree and the command's printer.
//
// Adding a record
//   1. Declare the struct with its members in file order, a `record_name` and a `fields()`:
//
//        struct DatFileEntry {
//          std::uint32_t bit_flags, id, offset, size, timestamp, version;
//          static constexpr std::string_view record_name = "DatFileEntry";
//          static constexpr auto fields() {
//            return std::tuple{field("bit_flags", &DatFileEntry::bit_flags), ...};
//          }
//        };
//
//   2. Give each field the codec that says how its member is stored when the default does not
//      (`field<PascalString16Aligned>(...)`, `field<U32CountList<>>(...)`; codecs in bin_codecs.hpp, counted
//      lists and maps in bin_counts.hpp). The default codec `Auto` stores integers, floats and
//      enums little-endian, byte arrays raw and nested records by their own description.
//   3. Say the rest with the forms below: `when` for a part present under a test (and
//      `presence_flags` for flags written from the parts held), `count_of` /
//      `count_slot` and `list_by` for a count stored apart from its list, `list_handing` and
//      `given_count` for elements (or keyed records) whose count their owner stores, `skip`,
//      `align4` and `pad_to` for bytes that mean nothing, `union_field` for a tagged union, and
//      `by_hand` for one member no form can say. A count refused in the record's own words
//      (one naming the record) is the count policy `NegativeWorded` (bin_counts.hpp).
//   4. Only a record no field list can say provides its own `read` and `write` (see
//      bin_hooks.hpp); inside them `read_field`/`write_field` read one member under its
//      context, so a hand-written reader still reads like the record's field table.
//
// Each form offers read(Reader&, Owner&, ReadState&), write(Writer&, const Owner&) and
// visit(Owner&, fn(name, member)).
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/bin_record.hpp"

namespace kestrine_common::bin {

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

// Pseudo-field: bytes that make the record `size` bytes long, counted from where it began
// (a block of fixed size whose lists fill only part of it). Readers move past them (the
// position may rest beyond the end: the record's fields have been read); writers pad with
// zeros. A record already longer is written as it is (its check_write refuses what would
// not fit).
struct PadTo {
  std::uint64_t size;
  template <class Owner>
  BinResult<void> read(Reader& r, Owner&, ReadState& st) const {
    if (r.pos() < st.start + size) r.seek(st.start + size);
    return {};
  }
  BinResult<void> write_padding(Writer& w, std::uint64_t start) const {
    if (w.pos() < start + size) w.zeros(static_cast<std::size_t>(start + size - w.pos()));
    return {};
  }
  template <class Owner, class Fn>
  void visit(const Owner&, Fn&&) const {}
};
constexpr PadTo pad_to(std::uint64_t size) { return PadTo{size}; }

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

// The name of a field together with where the record declaring it says it: a union's
// alternatives follow its name, so no defaulted location parameter can come last.
struct FieldName {
  std::string_view name;
  const char* file;
  std::uint32_t line;
  constexpr FieldName(const char* n, std::source_location loc = std::source_location::current())  // NOLINT
      : name(n), file(loc.file_name()), line(loc.line()) {}
};

// One bit of a presence-flags field and the test of whether the record holds the part the bit
// announces.
template <class Held>
struct FlagBit {
  std::uint64_t bit;
  Held held;
};
template <class Held>
constexpr FlagBit<Held> flag_bit(std::uint64_t bit, Held held) {
  return FlagBit<Held>{bit, held};
}

// Presence flags: an integer read and kept as stored (every bit), written with each announcing
// bit set exactly when the record holds its part, so that the parts written (with the two-test
// `when`) and the flags that announce them cannot disagree.
template <class Owner, class I, class... Bits>
struct PresenceFlags {
  std::string_view name;
  I Owner::*member;
  std::tuple<Bits...> bits;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const {
    return in_context<Owner>(Auto::read(r, o.*member), name, file, line);
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    I out = o.*member;
    std::apply(
        [&](const auto&... b) {
          ((out = b.held(o) ? static_cast<I>(out | b.bit) : static_cast<I>(out & ~static_cast<I>(b.bit))), ...);
        },
        bits);
    return in_context<Owner>(Auto::write(w, out), name, file, line);
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
};
template <class Owner, class I, class... Bits>
  requires std::is_integral_v<I>
constexpr PresenceFlags<Owner, I, Bits...> presence_flags(FieldName name, I Owner::*member, Bits... bits) {
  return {name.name, member, std::tuple<Bits...>{bits...}, name.file, name.line};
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

// The count a record's owner stores for it and hands it (see `list_handing`), as the count of
// a `list_by` in the record's own field list.
struct GivenCount {};
inline constexpr GivenCount given_count{};

// The count of a `list_handing` stored just before its elements, as an I (written from the
// number of elements held).
template <class I>
struct StoredCount {
  using type = I;
};
template <class I>
inline constexpr StoredCount<I> stored_count{};
template <class T>
struct is_stored_count : std::false_type {};
template <class I>
struct is_stored_count<StoredCount<I>> : std::true_type {};

// A list whose count was read before it (by `count_of`, a plain integer field, `given_count`, or
// anything a function of the record read so far gives): as many elements as the policy makes of
// the count.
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
      n = elements_for<Policy>(st.counts[Count::index], r.pos(), std::as_const(o));
    } else if constexpr (std::is_same_v<Count, GivenCount>) {
      n = elements_for<Policy>(st.given, r.pos(), std::as_const(o));
    } else {
      n = elements_for<Policy>(std::invoke(count, std::as_const(o)), r.pos(), std::as_const(o));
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
    if constexpr (Checked && !is_slot<Count>::value && !std::is_same_v<Count, GivenCount>) {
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

// A list of records that take their element count from this record (`given(record read so
// far)`, read in their own field lists as `given_count`): as many elements as the policy makes
// of `count` (a function of the record read so far, or `stored_count<I>`: an I stored right
// before the elements), each read with read_given. A map holds (key, record) pairs, a repeated
// key keeping the last, and is written in ascending key order. Written as held (a record whose
// lists could disagree with its counts says so in check_write).
template <class Owner, class L, class Count, class Given, class Policy>
struct ListHanding {
  std::string_view name;
  L Owner::*member;
  Count count;
  Given given;
  const char* file;
  std::uint32_t line;

  BinResult<void> read(Reader& r, Owner& o, ReadState&) const {
    BinResult<std::uint64_t> n;
    if constexpr (is_stored_count<Count>::value) {
      auto stored = r.read<typename Count::type>();
      if (!stored) [[unlikely]]
        return in_context<Owner>(std::unexpected(std::move(stored.error())), name, file, line);
      n = elements_for<Policy>(*stored, r.pos(), std::as_const(o));
    } else {
      n = elements_for<Policy>(std::invoke(count, std::as_const(o)), r.pos(), std::as_const(o));
    }
    if (!n) return in_context<Owner>(std::unexpected(std::move(n.error())), name, file, line);
    const auto handed = static_cast<std::uint64_t>(std::invoke(given, std::as_const(o)));
    if constexpr (is_map_type<L>::value) {
      return in_context<Owner>(read_pairs_handed(r, *n, handed, o.*member), name, file, line);
    } else {
      using E = typename L::value_type;
      auto& v = o.*member;
      v.clear();
      // Reserve no more than the bytes left could fill, however large the count.
      v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, r.remaining() / sizeof(E))));
      for (std::uint64_t i = 0; i < *n; ++i) {
        const auto before = r.pos();
        auto e = read_given<E>(r, handed);
        if (!e) [[unlikely]]
          return in_context<Owner>(std::unexpected(std::move(e.error())), name, file, line);
        v.push_back(std::move(*e));
        if (r.pos() == before) [[unlikely]] {
          // Read from the same bytes, every later element equals this one.
          if (*n > MAX_EMPTY_ELEMENTS) {
            return in_context<Owner>(
                std::unexpected(BinError::custom(before, fmt::format("count {} of elements that take no bytes", *n))),
                name, file, line);
          }
          v.resize(static_cast<std::size_t>(*n), v.back());
          return {};
        }
      }
      return {};
    }
  }
  BinResult<void> write(Writer& w, const Owner& o) const {
    if constexpr (is_stored_count<Count>::value) {
      auto stored = Policy::template stored<typename Count::type>((o.*member).size(), w.pos());
      if (!stored) [[unlikely]]
        return in_context<Owner>(std::unexpected(std::move(stored.error())), name, file, line);
      w.put(*stored);
    }
    if constexpr (is_map_type<L>::value) {
      return in_context<Owner>(write_pairs(w, o.*member), name, file, line);
    } else {
      for (const auto& e : o.*member) {
        if (auto res = bin::write(w, e); !res) [[unlikely]]
          return in_context<Owner>(std::move(res), name, file, line);
      }
      return {};
    }
  }
  template <class O, class Fn>
    requires std::is_same_v<std::remove_const_t<O>, Owner>
  void visit(O& o, Fn&& fn) const {
    fn(name, o.*member);
  }
  // n (key, record) pairs into m, each record handed `handed`.
  static BinResult<void> read_pairs_handed(Reader& r, std::uint64_t n, std::uint64_t handed, L& m) {
    m.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      typename L::key_type k{};
      if (auto rk = Auto::read(r, k); !rk) [[unlikely]]
        return rk;
      auto v = read_given<typename L::mapped_type>(r, handed);
      if (!v) [[unlikely]]
        return std::unexpected(std::move(v.error()));
      m.insert_or_assign(m.end(), std::move(k), std::move(*v));  // keys usually ascend
    }
    return {};
  }
};
template <class Policy = Exact, class Owner, class L, class Count, class Given>
constexpr ListHanding<Owner, L, Count, Given, Policy> list_handing(
    std::string_view name, L Owner::*member, Count count, Given given,
    std::source_location loc = std::source_location::current()) {
  return ListHanding<Owner, L, Count, Given, Policy>{name, member, count, given, loc.file_name(), loc.line()};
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
