// Records to JSON, following the command's JSON conventions: field names as the records
// declare them, integers exact, floats that read back to the same value ("NaN", "inf",
// "-inf" as strings), byte arrays as lower-case hex, integer-keyed maps as objects with
// decimal keys in ascending order, absent optionals as null.
//
// Records print through their field lists; an enumeration prints its variant name (through the
// library's to_string); a tagged union prints as an object whose "kind" names the alternative;
// RawBytes print as hex while other lists of small integers print as numbers. Only a form no
// field list can say specialises JsonOf<T>.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrine_common/binio.hpp"
#include "kestrine_common/shape_traits.hpp"
#include "registry.hpp"

namespace kestrine_cli {

template <class T>
struct JsonOf;  // specialise: static Json to(const T&)

template <class T>
concept HasJsonOf = requires(const T& t) {
  { JsonOf<T>::to(t) } -> std::convertible_to<Json>;
};

template <class T>
Json to_json(const T& v);

inline Json hex_json(std::span<const std::uint8_t> b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(b.size() * 2, '0');
  for (std::size_t i = 0; i < b.size(); ++i) {
    s[2 * i] = digits[b[i] >> 4];
    s[2 * i + 1] = digits[b[i] & 15];
  }
  return s;
}

inline Json float_json(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest text that reads back to the same value, kept as a number.
  const std::string text = single ? fmt::format("{}", static_cast<float>(v)) : fmt::format("{}", v);
  return std::strtod(text.c_str(), nullptr);
}

using kestrine_common::in_key_order;
using kestrine_common::is_map;
using kestrine_common::is_variant;
using kestrine_common::is_vector;
using kestrine_common::bin::is_optional;

template <class T>
Json record_json(const T& rec) {
  Json j = Json::object();
  kestrine_common::bin::for_each_member(rec, [&](std::string_view name, const auto& m) {
    j[std::string(name)] = to_json(m);
  });
  if constexpr (requires { T::derived(); }) {
    std::apply([&](const auto&... d) { ((j[std::string(d.name)] = to_json(d.fn(rec))), ...); }, T::derived());
  }
  return j;
}

template <class T>
Json to_json(const T& v) {
  using kestrine_common::bin::Described;
  if constexpr (HasJsonOf<T>) {
    return JsonOf<T>::to(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_floating_point_v<T>) {
    return float_json(static_cast<double>(v), std::is_same_v<T, float>);
  } else if constexpr (std::is_integral_v<T>) {
    return v;
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(requires { to_string(v); }, "an enumeration prints its variant name: give it a to_string");
    return std::string(to_string(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, kestrine_common::bin::RawBytes>) {
    return hex_json(v);
  } else if constexpr (is_variant<T>::value) {
    // A tagged union: "kind" names the alternative, beside the alternative's own fields.
    return std::visit(
        [](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          static_assert(requires { A::variant_name; }, "a union alternative names itself with variant_name");
          Json j = Json::object();
          j["kind"] = std::string(A::variant_name);
          if constexpr (requires { A::fields(); }) j.update(record_json(alt));
          return j;
        },
        v);
  } else if constexpr (kestrine_common::bin::is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      return hex_json(v);
    } else {
      Json a = Json::array();
      for (const auto& e : v) a.push_back(to_json(e));
      return a;
    }
  } else if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(to_json(e));
    return a;
  } else if constexpr (is_map<T>::value) {
    Json o = Json::object();
    if constexpr (in_key_order<T>) {
      for (const auto& [k, val] : v) o[fmt::format("{}", k)] = to_json(val);
    } else {
      std::map<typename T::key_type, const typename T::mapped_type*> sorted;
      for (const auto& [k, val] : v) sorted.emplace(k, &val);
      for (const auto& [k, val] : sorted) o[fmt::format("{}", k)] = to_json(*val);
    }
    return o;
  } else if constexpr (is_optional<T>::value) {
    return v ? to_json(*v) : Json(nullptr);
  } else if constexpr (requires { T::fields(); }) {
    return record_json(v);
  } else {
    static_assert(Described<T>, "no JSON form for this type: specialise JsonOf");
  }
}

}  // namespace kestrine_cli
