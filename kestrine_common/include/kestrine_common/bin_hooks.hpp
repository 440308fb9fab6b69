// What a record declares to say how it is read and written, beside its field list:
//   static constexpr std::string_view record_name;  the name errors and printers use
//   static constexpr auto fields();                  the field list (see bin_fields.hpp)
//   static BinResult<T> read(Reader&) and BinResult<void> write(Writer&) const
//                                                    its own reader and writer, which take
//                                                    precedence; with them it declares
//   static constexpr bool hand_written = true;       (its field list is then for printing)
//   static BinResult<T> read(Reader&, std::uint64_t given)
//                                                    its own reader of a record that takes a
//                                                    number from its owner (read_given)
//   static constexpr bool field_contexts = false;    no "While parsing field ..." contexts
//   BinResult<void> check_write(const Writer&) const  asked before anything is written
//   std::size_t packed_size_hint() const             roughly how many bytes it packs to
//   static constexpr auto derived();                 values printed beside the fields
#pragma once

#include <concepts>
#include <string_view>

#include "kestrine_common/bin_cursor.hpp"

namespace kestrine_common::bin {

// How a member is stored is its codec. A codec C for member type M offers
//   static BinResult<void> read(Reader&, M&);
//   static BinResult<void> write(Writer&, const M&);
// and the default codec, Auto, stores numbers and enums little-endian, byte arrays raw and
// nested records by their own description.
struct Auto;

template <class T>
concept HasCustomRead = requires(Reader& r) {
  { T::read(r) } -> std::same_as<BinResult<T>>;
};
// A record read with a number its owner hands it (see read_given) by a reader of its own.
template <class T>
concept HasGivenRead = requires(Reader& r, std::uint64_t given) {
  { T::read(r, given) } -> std::same_as<BinResult<T>>;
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

}  // namespace kestrine_common::bin
