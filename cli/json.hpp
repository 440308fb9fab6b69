// The command's JSON: a sink over the library's value trees (kestrine_common/value.hpp), with
// the command's conventions: field names as the records declare them, integers exact, floats
// that read back to the same value ("NaN", "inf", "-inf" as texts), bytes as lower-case hex,
// maps as objects with their keys in ascending order (integers in decimal), absent optionals as
// null, a tagged union as an object whose "kind" names the alternative. And the way back: JSON
// as a value tree that a record can be built from.
#pragma once

#include <string_view>

#include "kestrine_common/value.hpp"
#include "kestrine_dat/kinds/values.hpp"
#include "registry.hpp"

namespace kestrine_cli {

// The JSON of a value tree.
Json json_of(const kestrine_common::value::Value& v);
// The value tree of JSON: objects with a "kind" text are tagged unions, other objects records
// (a map's keys come back as field names, which the walk reads as keys), numbers with a point
// or an exponent floats.
kestrine_common::value::Value value_of(const Json& j);

// The JSON of anything the value walk takes.
template <class T>
Json to_json(const T& v) {
  return json_of(kestrine_common::value::to_value(v));
}

}  // namespace kestrine_cli
