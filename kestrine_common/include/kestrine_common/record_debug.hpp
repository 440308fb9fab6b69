// The textual (debug) form of a described record, from its field list:
// `Name { field: value, ... }`, optionals as `Some(v)` / `None`, lists as `[a, b]`, maps as
// `{k: v}`, texts quoted, enumerations by their variant name (their `to_string`), a tagged
// union as its alternative's form. Meant for logs and test failures, not for parsing back.
#pragma once

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_common/shape_traits.hpp"

namespace kestrine_common::bin {

template <class T>
void append_debug(std::string& out, const T& v);

namespace debug_detail {
template <class Range>
void append_list(std::string& out, const Range& r) {
  out += '[';
  bool first = true;
  for (const auto& e : r) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, e);
  }
  out += ']';
}
}  // namespace debug_detail

template <class T>
void append_debug(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    // Always with a point or an exponent, so that a float reads as one.
    std::string t = fmt::format("{}", v);
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
    out += t;
  } else if constexpr (std::is_same_v<T, kestrine_common::FileId>) {
    out += fmt::format("0x{:08X}", v.id);
  } else if constexpr (std::is_integral_v<T>) {
    out += fmt::format("{}", v);
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (requires { to_string(v); }) {
      out += to_string(v);
    } else {
      out += fmt::format("{}", static_cast<std::underlying_type_t<T>>(v));
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *v);
      out += ')';
    }
  } else if constexpr (kestrine_common::is_variant<T>::value) {
    std::visit([&](const auto& alt) { append_debug(out, alt); }, v);
  } else if constexpr (kestrine_common::is_map<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, k);
      out += ": ";
      append_debug(out, val);
    }
    out += '}';
  } else if constexpr (requires { T::fields(); }) {
    out += T::record_name;
    out += " {";
    bool first = true;
    for_each_member(v, [&](std::string_view name, const auto& m) {
      out += first ? " " : ", ";
      first = false;
      out += name;
      out += ": ";
      append_debug(out, m);
    });
    out += first ? "}" : " }";
  } else if constexpr (requires { v.begin(); v.end(); }) {
    debug_detail::append_list(out, v);
  } else {
    static_assert(requires { T::fields(); }, "no debug form for this type");
  }
}

// The debug form of `v`.
template <class T>
std::string debug_string(const T& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

}  // namespace kestrine_common::bin
