/*
 * Converts between value trees and JSON, each direction by one recursive function that handles a
 * node and calls itself for its children. The way back is not an exact inverse: hex bytes and
 * "NaN" return as strings, and a map returns as a record.
 */
#include "json.hpp"

#include <cmath>

namespace kestrine_cli {

namespace value = kestrine_common::value;

namespace {

// JSON has no number for NaN or the infinities, so they are picked out before the decimal form is
// made.
Json float_json(const value::Float& f) {
  if (std::isnan(f.value)) return "NaN";
  if (std::isinf(f.value)) return f.value > 0 ? "inf" : "-inf";
  return value::shortest_decimal(f);
}

}  // namespace

// Visits the alternative held; each branch must return, so a new alternative needs its own.
Json json_of(const value::Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using X = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<X, value::Null>) {
          return nullptr;
        } else if constexpr (std::is_same_v<X, bool> || std::is_same_v<X, std::int64_t> ||
                             std::is_same_v<X, std::uint64_t> || std::is_same_v<X, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<X, value::Float>) {
          return float_json(x);
        } else if constexpr (std::is_same_v<X, value::Bytes>) {
          return value::hex_text(x.bytes);
        } else if constexpr (std::is_same_v<X, value::List>) {
          // Starting from an explicit array keeps an empty list as [] rather than null; the
          // objects below do the same for {}.
          Json a = Json::array();
          for (const auto& e : x) a.push_back(json_of(e));
          return a;
        } else if constexpr (std::is_same_v<X, value::Map>) {
          Json o = Json::object();
          for (const auto& [k, e] : x.entries) o[value::key_text(k)] = json_of(e);
          return o;
        } else if constexpr (std::is_same_v<X, value::Record>) {
          Json o = Json::object();
          // Set before the fields, so a field also named "kind" would replace it.
          if (!x.kind.empty()) o["kind"] = x.kind;
          for (const auto& [name, e] : x.fields) o[name] = json_of(e);
          return o;
        } else if constexpr (std::is_same_v<X, value::FileId>) {
          return x.id;
        }
      },
      v.data);
}

value::Value value_of(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return value::Null{};
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>();
    // The JSON parser gives this type to integers without a minus sign: 5 arrives here, -5 in the
    // case above.
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value::Float{j.get<double>(), false};
    case Json::value_t::string:
      return j.get<std::string>();
    case Json::value_t::binary:
      return value::Bytes{std::vector<std::uint8_t>(j.get_binary().begin(), j.get_binary().end())};
    case Json::value_t::array: {
      value::List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(value_of(e));
      return l;
    }
    case Json::value_t::object: {
      value::Record r;
      for (const auto& [k, e] : j.items()) {
        // Only a text names the alternative: {"kind": "a", "x": 1} becomes kind "a" with one field
        // x, while {"kind": 3} keeps "kind" as an ordinary field.
        if (k == "kind" && e.is_string()) {
          r.kind = e.get<std::string>();
        } else {
          r.fields.emplace_back(k, value_of(e));
        }
      }
      return r;
    }
  }
  return value::Null{};
}

}  // namespace kestrine_cli
