// The value forms of the few types no field list can say (see kestrine_common/value.hpp), kept
// in one header so that only the code that walks records into values compiles them:
// - Box<T>: its value, or null;
// - a BSP node and a typed property value: the tagged union they hold;
// - the property store of object templates: each family a map keyed by the names the family
//   gives its keys ("Int25"), since its keys are not numbers a reader may invent.
#pragma once

#include <charconv>
#include <string>

#include "kestrine_common/properties.hpp"
#include "kestrine_common/value.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_common::value {

template <class T>
struct ValueForm<kestrine_common::Box<T>> {
  static Value to(const kestrine_common::Box<T>& b) { return b ? to_value(*b) : Value(); }
  static ValueResult<void> from(const Value& v, kestrine_common::Box<T>& out, Path& path) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    auto res = from_value(v, inner, path);
    if (res) out = kestrine_common::Box<T>(std::move(inner));
    return res;
  }
};

template <>
struct ValueForm<kestrine_dat::BspNode> {
  static Value to(const kestrine_dat::BspNode& n) { return to_value(n.node); }
  static ValueResult<void> from(const Value& v, kestrine_dat::BspNode& out, Path& path) {
    return from_value(v, out.node, path);
  }
};

template <>
struct ValueForm<kestrine_dat::BaseProperty> {
  static Value to(const kestrine_dat::BaseProperty& p) { return to_value(p.value); }
  static ValueResult<void> from(const Value& v, kestrine_dat::BaseProperty& out, Path& path) {
    return from_value(v, out.value, path);
  }
};

template <>
struct ValueForm<kestrine_common::properties::WorldObjectProperties> {
  using Props = kestrine_common::properties::WorldObjectProperties;

  template <class M>
  static Value family(const M& m) {
    Map out;
    for (const auto& [key, v] : m) out.entries.emplace_back(to_string(key), to_value(v));
    return out;
  }
  static Value to(const Props& p) {
    return Record{{},
                  {{"ints", family(p.ints)},
                   {"int64s", family(p.int64s)},
                   {"bools", family(p.bools)},
                   {"floats", family(p.floats)},
                   {"strings", family(p.strings)},
                   {"data_ids", family(p.data_ids)},
                   {"instance_ids", family(p.instance_ids)}}};
  }

  // A key from its name: the family's prefix, then a number the family knows.
  template <class Key>
  static ValueResult<Key> key_from(const Value& v, std::string_view prefix, Path& path) {
    const auto* t = v.get<std::string>();
    std::uint32_t number = 0;
    if (t != nullptr && t->starts_with(prefix)) {
      const char* first = t->data() + prefix.size();
      const char* last = t->data() + t->size();
      const auto [end, ec] = std::from_chars(first, last, number);
      if (ec == std::errc{} && end == last && first != last) {
        if (auto key = Key::from_repr(number)) return *key;
        return path.fail(fmt::format("{} is no property this family knows", *t));
      }
    }
    return path.fail(fmt::format("expected a key named {}N, not {}", prefix, t ? *t : std::string(v.describe())));
  }
  template <class M>
  static ValueResult<void> family_from(const Value* v, M& out, std::string_view prefix, Path& path) {
    out.clear();
    if (v == nullptr) return path.fail("missing");
    std::vector<std::pair<Value, Value>> entries;
    if (const auto* m = v->get<Map>()) {
      entries = m->entries;
    } else if (const auto* r = v->get<Record>(); r != nullptr && r->kind.empty()) {
      for (const auto& [name, val] : r->fields) entries.emplace_back(name, val);
    } else {
      return path.fail(fmt::format("expected a map, not {}", v->describe()));
    }
    for (const auto& [key, val] : entries) {
      path.push_key(key);
      auto k = key_from<typename M::key_type>(key, prefix, path);
      if (!k) return std::unexpected(std::move(k.error()));
      typename M::mapped_type m{};
      auto res = from_value(val, m, path);
      path.pop();
      if (!res) return res;
      out.insert_or_assign(*k, std::move(m));
    }
    return {};
  }
  static ValueResult<void> from(const Value& v, Props& out, Path& path) {
    const auto* r = v.get<Record>();
    if (r == nullptr) return path.fail(fmt::format("expected a record of property families, not {}", v.describe()));
    ValueResult<void> res;
    auto each = [&](const char* name, auto& m, std::string_view prefix) {
      if (!res) return;
      path.push_field(name);
      res = family_from(r->find(name), m, prefix, path);
      path.pop();
    };
    namespace f = kestrine_common::properties::families;
    each("ints", out.ints, f::Int::name);
    each("int64s", out.int64s, f::Int64::name);
    each("bools", out.bools, f::Bool::name);
    each("floats", out.floats, f::Float::name);
    each("strings", out.strings, f::String::name);
    each("data_ids", out.data_ids, f::DataId::name);
    each("instance_ids", out.instance_ids, f::InstanceId::name);
    return res;
  }
};

}  // namespace kestrine_common::value
