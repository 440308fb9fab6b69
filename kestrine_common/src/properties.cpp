/*
 * Keeps an object's properties in one map per value type and changes them through updates. The
 * apply_raw functions take a bare number, let classify turn it into a known or an unknown update,
 * and hand that to apply, which is where the maps change. A number the family's key type does not
 * recognise ends there without touching any map.
 */
#include "kestrine_common/properties.hpp"

#include <utility>

namespace kestrine_common::properties {

namespace {

// Merges several lambdas into one callable for std::visit. An update alternative with no matching
// lambda fails to compile, so a new kind cannot be forgotten in apply.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};

// An empty text or a zero id removes the property.
template <class Key, class Value>
void set_or_erase(std::map<Key, Value>& map, Key key, Value&& value) {
  // Erasing a key that is not present does nothing, so removing a property twice is harmless.
  // Callers must pass value with std::move: an lvalue would deduce Value as a reference and no
  // longer match the map's type.
  if (value == Value{}) {
    map.erase(key);
  } else {
    map.insert_or_assign(key, std::move(value));
  }
}

// The known variant when the family knows the number, the raw variant otherwise.
template <class Known, class Raw, class Value>
PropertyUpdate classify(std::uint32_t number, Value value) {
  using Key = decltype(Known::key);
  // The key type comes from the Known update itself, so the same number may be known in one family
  // and unknown in another.
  if (auto key = Key::from_repr(number)) return Known{*key, std::move(value)};
  return Raw{number, std::move(value)};
}

}  // namespace

void WorldObjectProperties::apply(PropertyUpdate update) {
  // A raw number goes through the family's key once more: it may be known after all.
  auto retry = [this]<class Known>(std::uint32_t number, auto& value) {
    // The nested apply receives a Known update, which goes straight to its map, so the recursion
    // is one level deep. A number that is still unknown is dropped here.
    if (auto key = decltype(Known::key)::from_repr(number)) apply(Known{*key, std::move(value)});
  };
  // update is apply's own copy, so the handlers may move values out of it. Ints, int64s, bools and
  // floats are stored even when zero or false; strings, data ids and instance ids go through
  // set_or_erase.
  std::visit(overloaded{
                 [&](update::Int& u) { ints.insert_or_assign(u.key, u.value); },
                 [&](update::Int64& u) { int64s.insert_or_assign(u.key, u.value); },
                 [&](update::Bool& u) { bools.insert_or_assign(u.key, u.value); },
                 [&](update::Float& u) { floats.insert_or_assign(u.key, u.value); },
                 [&](update::String& u) { set_or_erase(strings, u.key, std::move(u.value)); },
                 [&](update::DataId& u) { set_or_erase(data_ids, u.key, std::move(u.value)); },
                 [&](update::InstanceId& u) { set_or_erase(instance_ids, u.key, std::move(u.value)); },
                 [&](update::UnknownInt& u) { retry.operator()<update::Int>(u.key, u.value); },
                 [&](update::UnknownInt64& u) { retry.operator()<update::Int64>(u.key, u.value); },
                 [&](update::UnknownBool& u) { retry.operator()<update::Bool>(u.key, u.value); },
                 [&](update::UnknownFloat& u) { retry.operator()<update::Float>(u.key, u.value); },
                 [&](update::UnknownString& u) { retry.operator()<update::String>(u.key, u.value); },
                 [&](update::UnknownDataId& u) { retry.operator()<update::DataId>(u.key, u.value); },
                 [&](update::UnknownInstanceId& u) { retry.operator()<update::InstanceId>(u.key, u.value); },
             },
             update);
}

void WorldObjectProperties::apply_raw_int(std::uint32_t number, std::int32_t value) {
  apply(classify<update::Int, update::UnknownInt>(number, value));
}
void WorldObjectProperties::apply_raw_int64(std::uint32_t number, std::int64_t value) {
  apply(classify<update::Int64, update::UnknownInt64>(number, value));
}
void WorldObjectProperties::apply_raw_bool(std::uint32_t number, bool value) {
  apply(classify<update::Bool, update::UnknownBool>(number, value));
}
void WorldObjectProperties::apply_raw_float(std::uint32_t number, double value) {
  apply(classify<update::Float, update::UnknownFloat>(number, value));
}
void WorldObjectProperties::apply_raw_string(std::uint32_t number, std::string value) {
  apply(classify<update::String, update::UnknownString>(number, std::move(value)));
}
// A value of 0 removes the data id instead of storing it; apply_raw_iid does the same for instance
// ids.
void WorldObjectProperties::apply_raw_did(std::uint32_t number, std::uint32_t value) {
  apply(classify<update::DataId, update::UnknownDataId>(number, value));
}
void WorldObjectProperties::apply_raw_iid(std::uint32_t number, std::uint32_t value) {
  apply(classify<update::InstanceId, update::UnknownInstanceId>(number, value));
}

// A string or id that was set and then removed leaves no trace here, but an int set to 0 still
// counts as content.
bool WorldObjectProperties::empty() const {
  return ints.empty() && int64s.empty() && bools.empty() && floats.empty() && strings.empty() && data_ids.empty() &&
         instance_ids.empty();
}

}  // namespace kestrine_common::properties
