// JSON forms of typed property values and of the property store of object templates.
#pragma once

#include "json.hpp"
#include "kestrine_common/properties.hpp"
#include "kestrine_dat/file_type/master_property.hpp"

namespace kestrine_cli {

// A value prints as its variant: "kind" names the type, beside the value's own fields.
template <>
struct JsonOf<kestrine_dat::BaseProperty> {
  static Json to(const kestrine_dat::BaseProperty& p) { return to_json(p.value); }
};

// Each family in its own object, keys by the name the family gives them.
template <>
struct JsonOf<kestrine_common::properties::WorldObjectProperties> {
  static Json to(const kestrine_common::properties::WorldObjectProperties& p) {
    auto family = [](const auto& m) {
      Json o = Json::object();
      for (const auto& [key, v] : m) o[to_string(key)] = to_json(v);
      return o;
    };
    return Json{{"ints", family(p.ints)},       {"int64s", family(p.int64s)},     {"bools", family(p.bools)},
                {"floats", family(p.floats)},   {"strings", family(p.strings)},   {"data_ids", family(p.data_ids)},
                {"instance_ids", family(p.instance_ids)}};
  }
};

}  // namespace kestrine_cli
