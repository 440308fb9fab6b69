// Records to JSON, following the command's JSON conventions: field names as the records
// declare them, integers exact, floats that read back to the same value ("NaN", "inf",
// "-inf" as strings), byte arrays as lower-case hex, integer-keyed maps as objects with
// decimal keys in ascending order, absent optionals as null.
//
// Described records print through their field list. A record or enum that needs more
// (a tagged union, conditional parts, variant names) specialises JsonOf<T> next to the
// kind's registration in kinds/.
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

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Json record_json(const T& rec) {
  Json j = Json::object();
  kestrine_common::bin::for_each_member(rec, [&](std::string_view name, const auto& m) {
    j[std::string(name)] = to_json(m);
  });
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
    return static_cast<std::underlying_type_t<T>>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return hex_json(v);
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
    if constexpr (std::is_same_v<T, std::map<typename T::key_type, typename T::mapped_type>>) {
      for (const auto& [k, val] : v) o[fmt::format("{}", k)] = to_json(val);
    } else {
      std::map<typename T::key_type, const typename T::mapped_type*> sorted;
      for (const auto& [k, val] : v) sorted.emplace(k, &val);
      for (const auto& [k, val] : sorted) o[fmt::format("{}", k)] = to_json(*val);
    }
    return o;
  } else if constexpr (is_optional<T>::value) {
    return v ? to_json(*v) : Json(nullptr);
  } else if constexpr (Described<T>) {
    return record_json(v);
  } else {
    static_assert(Described<T>, "no JSON form for this type: specialise JsonOf");
  }
}

// The common registration: parse with a record reader, print through to_json.
template <class T, class Unpack>
std::function<Result<Json>(std::span<const std::uint8_t>)> json_printer(Unpack unpack) {
  return [unpack](std::span<const std::uint8_t> bytes) -> Result<Json> {
    auto rec = unpack(bytes);
    if (!rec) return std::unexpected(DatError(rec.error()));
    return to_json(*rec);
  };
}

// The common repack: parse, prune when asked (T::prune), pack again (T::pack).
template <class T, class Unpack>
std::function<Result<Bytes>(std::span<const std::uint8_t>, bool)> repacker(Unpack unpack) {
  return [unpack](std::span<const std::uint8_t> bytes, bool prune) -> Result<Bytes> {
    auto rec = unpack(bytes);
    if (!rec) return std::unexpected(DatError(rec.error()));
    if (prune) rec->prune();
    auto out = rec->pack();
    if (!out) return std::unexpected(DatError(out.error()));
    return std::move(*out);
  };
}

}  // namespace kestrine_cli
