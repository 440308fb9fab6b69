// The shapes of member types, for code that walks records into other forms (the command's
// JSON, the Python module): lists, maps and whether they iterate in key order, tagged unions.
#pragma once

#include <map>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrine_common/flat_map.hpp"
#include "kestrine_common/small_vec.hpp"

namespace kestrine_common {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct is_vector<SmallVec<T, N>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class K, class V, class C>
struct is_map<FlatMap<K, V, C>> : std::true_type {};

// Maps that iterate in ascending key order; the others must be sorted to print in that order.
template <class T>
constexpr bool in_key_order = std::is_same_v<T, std::map<typename T::key_type, typename T::mapped_type>> ||
                              std::is_same_v<T, FlatMap<typename T::key_type, typename T::mapped_type>>;

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

}  // namespace kestrine_common
