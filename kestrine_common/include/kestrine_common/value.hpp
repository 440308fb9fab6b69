// The value walk: any described record becomes a neutral tree of values (null, bool, integer,
// float, text, bytes, list, ordered map, record or tagged union, file id), and a tree becomes
// the record again, checked against the record's field list. Front ends print or hand out the
// tree (JSON, Python) and read one back; none of them walks records themselves.
//
// The forms, by member type:
// - bool, integers (signed and unsigned kept apart, so 64-bit values stay exact), floats (with
//   whether they are single precision), std::string;
// - RawBytes and std::array<std::uint8_t, N>: bytes; other arrays, vectors: lists;
// - maps: ordered maps, keys ascending (integer keys, or the text forms of the keys);
// - std::optional: null when absent; enumerations: their variant name (to_string; read back
//   through `from_string(name, value&)` found by argument-dependent lookup);
// - std::variant of described records: a record whose `kind` is the alternative's
//   variant_name;
// - described records: their fields by name, then their derived values (derived values are not
//   read back);
// - anything a field list cannot say: a specialisation of ValueForm<T> beside the type.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_common/shape_traits.hpp"

namespace kestrine_common::value {

class Value;

// A record's fields in order; `kind` names the alternative of a tagged union (empty for a
// plain record).
struct Record {
  std::string kind;
  std::vector<std::pair<std::string, Value>> fields;
  // The field named `name`, or null.
  [[nodiscard]] const Value* find(std::string_view name) const;
};
struct Float {
  double value = 0;
  bool single = false;  // a 32-bit float: prints as the shortest text that reads back to it
};
struct Bytes {
  std::vector<std::uint8_t> bytes;
};
// An entry's map: keys (integers or texts) ascending.
struct Map {
  std::vector<std::pair<Value, Value>> entries;
};
struct FileId {
  std::uint32_t id = 0;
};
using List = std::vector<Value>;
using Null = std::monostate;

class Value {
 public:
  using Data = std::variant<Null, bool, std::int64_t, std::uint64_t, Float, std::string, Bytes, List, Map, Record, FileId>;
  Data data;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<Data, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& v) : data(std::forward<T>(v)) {}  // NOLINT: implicit, like the alternatives

  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&data);
  }
  [[nodiscard]] bool is_null() const { return std::holds_alternative<Null>(data); }
  // What the value is, for messages ("a number", "a list", ...).
  [[nodiscard]] std::string_view describe() const;
};

// Where a tree does not fit its record, e.g. "$.parts[3].frame.origin.x: expected a number".
struct ValueError {
  std::string path;
  std::string message;
  [[nodiscard]] std::string to_string() const { return path + ": " + message; }
};
template <class T>
using ValueResult = std::expected<T, ValueError>;

// The path of the value being read, as it grows and shrinks.
class Path {
 public:
  [[nodiscard]] const std::string& text() const { return text_; }
  void push_field(std::string_view name) {
    marks_.push_back(text_.size());
    text_ += '.';
    text_ += name;
  }
  void push_index(std::size_t i) {
    marks_.push_back(text_.size());
    text_ += fmt::format("[{}]", i);
  }
  void push_key(const Value& key);
  void pop() {
    text_.resize(marks_.back());
    marks_.pop_back();
  }
  [[nodiscard]] std::unexpected<ValueError> fail(std::string message) const {
    return std::unexpected(ValueError{text_, std::move(message)});
  }

 private:
  std::string text_ = "$";
  std::vector<std::size_t> marks_;
};

// Specialise for a type no field list can say: static Value to(const T&) and
// static ValueResult<void> from(const Value&, T&, Path&).
template <class T>
struct ValueForm;

template <class T>
concept HasValueForm = requires(const T& t) {
  { ValueForm<T>::to(t) } -> std::convertible_to<Value>;
};

template <class T>
Value to_value(const T& v);
template <class T>
ValueResult<void> from_value(const Value& v, T& out, Path& path);

// Decimal integer keys print as texts; everything else as it is.
std::string key_text(const Value& key);
// Bytes as lower-case hex, two digits a byte: how text forms of a tree show raw payloads.
std::string hex_text(std::span<const std::uint8_t> bytes);
// The value a float holds, rounded to the shortest decimal that reads back to it at its own
// precision (a single-precision 0.1 is 0.1, not 0.10000000149011612); NaN and the infinities
// as they are. Text forms print this, so that every float reads back to its value.
double shortest_decimal(const Float& f);

namespace detail {

using kestrine_common::bin::is_optional;
using kestrine_common::bin::is_std_array;
using kestrine_common::bin::RawBytes;

template <class T>
Value record_value(const T& rec, std::string kind = {}) {
  Record r;
  r.kind = std::move(kind);
  kestrine_common::bin::for_each_member(
      rec, [&](std::string_view name, const auto& m) { r.fields.emplace_back(std::string(name), to_value(m)); });
  if constexpr (requires { T::derived(); }) {
    std::apply([&](const auto&... d) { (r.fields.emplace_back(std::string(d.name), to_value(d.fn(rec))), ...); },
               T::derived());
  }
  return r;
}

template <class T>
ValueResult<void> record_from(const Value& v, T& rec, Path& path) {
  const auto* r = v.get<Record>();
  if (r == nullptr) return path.fail(fmt::format("expected a record ({}), not {}", T::record_name, v.describe()));
  ValueResult<void> res;
  kestrine_common::bin::for_each_member(rec, [&](std::string_view name, auto& m) {
    if (!res) return;
    const Value* field = r->find(name);
    path.push_field(name);
    if (field == nullptr) {
      res = path.fail("missing");
    } else {
      res = from_value(*field, m, path);
    }
    path.pop();
  });
  return res;
}

template <class I>
ValueResult<void> integer_from(const Value& v, I& out, Path& path) {
  auto range_error = [&](auto n) {
    return path.fail(fmt::format("{} does not fit {} {}-bit integer", n,
                                 std::is_signed_v<I> ? "a signed" : "an unsigned", sizeof(I) * 8));
  };
  if (const auto* s = v.get<std::int64_t>()) {
    if (!std::in_range<I>(*s)) return range_error(*s);
    out = static_cast<I>(*s);
    return {};
  }
  if (const auto* u = v.get<std::uint64_t>()) {
    if (!std::in_range<I>(*u)) return range_error(*u);
    out = static_cast<I>(*u);
    return {};
  }
  if (const auto* f = v.get<Float>()) {
    // A number written with a point that is still whole.
    const double d = f->value;
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 1.8e19) {
      if (d < 0 ? std::in_range<I>(static_cast<std::int64_t>(d)) : std::in_range<I>(static_cast<std::uint64_t>(d))) {
        out = static_cast<I>(d);
        return {};
      }
      return range_error(d);
    }
  }
  if (const auto* id = v.get<FileId>()) {
    if (!std::in_range<I>(id->id)) return range_error(id->id);
    out = static_cast<I>(id->id);
    return {};
  }
  return path.fail(fmt::format("expected an integer, not {}", v.describe()));
}

template <class F>
ValueResult<void> float_from(const Value& v, F& out, Path& path) {
  if (const auto* f = v.get<Float>()) {
    out = static_cast<F>(f->value);
  } else if (const auto* s = v.get<std::int64_t>()) {
    out = static_cast<F>(*s);
  } else if (const auto* u = v.get<std::uint64_t>()) {
    out = static_cast<F>(*u);
  } else if (const auto* t = v.get<std::string>(); t && (*t == "NaN" || *t == "inf" || *t == "-inf")) {
    out = *t == "NaN" ? std::numeric_limits<F>::quiet_NaN()
                      : (*t == "inf" ? std::numeric_limits<F>::infinity() : -std::numeric_limits<F>::infinity());
  } else {
    return path.fail(fmt::format("expected a number, not {}", v.describe()));
  }
  return {};
}

// Bytes from bytes or from lower- or upper-case hex text.
ValueResult<std::vector<std::uint8_t>> bytes_from(const Value& v, Path& path);

template <class K>
ValueResult<void> key_from(const Value& key, K& out, Path& path) {
  if constexpr (std::is_same_v<K, kestrine_common::FileId>) {
    // A file id key reads as its number does.
    return key_from(key, out.id, path);
  } else if constexpr (std::is_integral_v<K>) {
    // A text key holding a decimal number (as JSON writes integer keys) is that number.
    if (const auto* t = key.get<std::string>()) {
      std::uint64_t n = 0;
      bool negative = false;
      std::size_t i = 0;
      if (!t->empty() && (*t)[0] == '-') {
        negative = true;
        i = 1;
      }
      if (i == t->size() || t->size() - i > 19) return path.fail(fmt::format("key '{}' is not a number", *t));
      for (; i < t->size(); ++i) {
        if ((*t)[i] < '0' || (*t)[i] > '9') return path.fail(fmt::format("key '{}' is not a number", *t));
        n = n * 10 + static_cast<std::uint64_t>((*t)[i] - '0');
      }
      if (negative) return integer_from(Value(-static_cast<std::int64_t>(n)), out, path);
      return integer_from(Value(n), out, path);
    }
  }
  return from_value(key, out, path);
}

template <class T, class Fn>
void each_alternative(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::variant_size_v<T>>{});
}

}  // namespace detail

// A file id is marked as one; it reads back from any integer that fits (or a file id).
template <>
struct ValueForm<kestrine_common::FileId> {
  static Value to(const kestrine_common::FileId& f) { return FileId{f.id}; }
  static ValueResult<void> from(const Value& v, kestrine_common::FileId& out, Path& path) {
    return detail::integer_from(v, out.id, path);
  }
};

template <class T>
Value to_value(const T& v) {
  using namespace detail;
  if constexpr (HasValueForm<T>) {
    return ValueForm<T>::to(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_floating_point_v<T>) {
    return Float{static_cast<double>(v), std::is_same_v<T, float>};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(requires { to_string(v); }, "an enumeration prints its variant name: give it a to_string");
    return std::string(to_string(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, RawBytes>) {
    return Bytes{std::vector<std::uint8_t>(v.begin(), v.end())};
  } else if constexpr (is_variant<T>::value) {
    return std::visit(
        [](const auto& alt) -> Value {
          using A = std::remove_cvref_t<decltype(alt)>;
          static_assert(requires { A::variant_name; }, "a union alternative names itself with variant_name");
          if constexpr (requires { A::fields(); }) {
            return record_value(alt, std::string(A::variant_name));
          } else {
            return Record{std::string(A::variant_name), {}};
          }
        },
        v);
  } else if constexpr (is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      return Bytes{std::vector<std::uint8_t>(v.begin(), v.end())};
    } else {
      List l;
      l.reserve(v.size());
      for (const auto& e : v) l.push_back(to_value(e));
      return l;
    }
  } else if constexpr (is_vector<T>::value) {
    List l;
    l.reserve(v.size());
    for (const auto& e : v) l.push_back(to_value(e));
    return l;
  } else if constexpr (is_map<T>::value) {
    Map m;
    m.entries.reserve(v.size());
    if constexpr (in_key_order<T>) {
      for (const auto& [k, val] : v) m.entries.emplace_back(to_value(k), to_value(val));
    } else {
      std::map<typename T::key_type, const typename T::mapped_type*> sorted;
      for (const auto& [k, val] : v) sorted.emplace(k, &val);
      for (const auto& [k, val] : sorted) m.entries.emplace_back(to_value(k), to_value(*val));
    }
    return m;
  } else if constexpr (is_optional<T>::value) {
    return v ? to_value(*v) : Value();
  } else if constexpr (requires { T::fields(); }) {
    return record_value(v);
  } else {
    static_assert(kestrine_common::bin::Described<T>, "no value form for this type: specialise ValueForm");
  }
}

template <class T>
ValueResult<void> from_value(const Value& v, T& out, Path& path) {
  using namespace detail;
  if constexpr (HasValueForm<T>) {
    return ValueForm<T>::from(v, out, path);
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto* b = v.get<bool>();
    if (b == nullptr) return path.fail(fmt::format("expected true or false, not {}", v.describe()));
    out = *b;
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    return float_from(v, out, path);
  } else if constexpr (std::is_integral_v<T>) {
    return integer_from(v, out, path);
  } else if constexpr (std::is_enum_v<T>) {
    if (const auto* t = v.get<std::string>()) {
      static_assert(requires(T e) { from_string(std::string_view{}, e); },
                    "an enumeration is read back from its name: give it a from_string(name, value&)");
      if (from_string(std::string_view(*t), out)) return {};
      return path.fail(fmt::format("'{}' is no name of this enumeration", *t));
    }
    std::underlying_type_t<T> raw{};
    if (auto res = integer_from(v, raw, path); !res) {
      return path.fail(fmt::format("expected the name of a value, not {}", v.describe()));
    }
    out = static_cast<T>(raw);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    const auto* t = v.get<std::string>();
    if (t == nullptr) return path.fail(fmt::format("expected a text, not {}", v.describe()));
    out = *t;
    return {};
  } else if constexpr (std::is_same_v<T, RawBytes>) {
    auto b = bytes_from(v, path);
    if (!b) return std::unexpected(std::move(b.error()));
    out = RawBytes(std::move(*b));
    return {};
  } else if constexpr (is_variant<T>::value) {
    const auto* r = v.get<Record>();
    if (r == nullptr || r->kind.empty()) {
      return path.fail(fmt::format("expected a record with a \"kind\", not {}", v.describe()));
    }
    ValueResult<void> res = path.fail(fmt::format("no alternative is named '{}'", r->kind));
    bool found = false;
    each_alternative<T>([&](auto index) {
      using A = std::variant_alternative_t<decltype(index)::value, T>;
      if (found || A::variant_name != r->kind) return;
      found = true;
      A alt{};
      if constexpr (requires { A::fields(); }) {
        res = record_from(v, alt, path);
      } else {
        res = {};
      }
      if (res) out = std::move(alt);
    });
    return res;
  } else if constexpr (is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      auto b = bytes_from(v, path);
      if (!b) return std::unexpected(std::move(b.error()));
      if (b->size() != out.size()) return path.fail(fmt::format("expected {} bytes, not {}", out.size(), b->size()));
      std::copy(b->begin(), b->end(), out.begin());
      return {};
    } else {
      const auto* l = v.get<List>();
      if (l == nullptr) return path.fail(fmt::format("expected a list, not {}", v.describe()));
      if (l->size() != out.size()) {
        return path.fail(fmt::format("expected {} elements, not {}", out.size(), l->size()));
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        path.push_index(i);
        auto res = from_value((*l)[i], out[i], path);
        path.pop();
        if (!res) return res;
      }
      return {};
    }
  } else if constexpr (is_vector<T>::value) {
    const auto* l = v.get<List>();
    if (l == nullptr) return path.fail(fmt::format("expected a list, not {}", v.describe()));
    out.clear();
    out.reserve(l->size());
    for (std::size_t i = 0; i < l->size(); ++i) {
      typename T::value_type e{};
      path.push_index(i);
      auto res = from_value((*l)[i], e, path);
      path.pop();
      if (!res) return res;
      out.push_back(std::move(e));
    }
    return {};
  } else if constexpr (is_map<T>::value) {
    out.clear();
    auto put = [&](const Value& key, const Value& val) -> ValueResult<void> {
      typename T::key_type k{};
      path.push_key(key);
      auto res = key_from(key, k, path);
      typename T::mapped_type m{};
      if (res) res = from_value(val, m, path);
      path.pop();
      if (res) out.insert_or_assign(std::move(k), std::move(m));
      return res;
    };
    if (const auto* m = v.get<Map>()) {
      for (const auto& [key, val] : m->entries) {
        if (auto res = put(key, val); !res) return res;
      }
      return {};
    }
    // A plain record's fields, as JSON objects come back: names are the keys.
    if (const auto* r = v.get<Record>(); r != nullptr && r->kind.empty()) {
      for (const auto& [name, val] : r->fields) {
        if (auto res = put(Value(name), val); !res) return res;
      }
      return {};
    }
    return path.fail(fmt::format("expected a map, not {}", v.describe()));
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto res = from_value(v, inner, path);
    if (res) out = std::move(inner);
    return res;
  } else if constexpr (requires { T::fields(); }) {
    return record_from(v, out, path);
  } else {
    static_assert(kestrine_common::bin::Described<T>, "no value form for this type: specialise ValueForm");
  }
}

// Builds a record from a tree.
template <class T>
ValueResult<T> from_value(const Value& v) {
  T out{};
  Path path;
  auto res = from_value(v, out, path);
  if (!res) return std::unexpected(std::move(res.error()));
  return out;
}

}  // namespace kestrine_common::value
