// A map kept as one sorted vector of (key, value) pairs: the iteration order and lookups of
// std::map without a node per entry. Records whose entries arrive in ascending key order (the
// usual case in files) fill it by appending; an entry out of order is inserted in its place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrine_common {

template <class K, class V, class Cmp = std::less<K>>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using key_compare = Cmp;
  using size_type = std::size_t;
  using storage = std::vector<value_type>;
  using iterator = typename storage::iterator;
  using const_iterator = typename storage::const_iterator;

  FlatMap() = default;
  FlatMap(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }

  [[nodiscard]] iterator begin() { return items_.begin(); }
  [[nodiscard]] iterator end() { return items_.end(); }
  [[nodiscard]] const_iterator begin() const { return items_.begin(); }
  [[nodiscard]] const_iterator end() const { return items_.end(); }
  [[nodiscard]] const_iterator cbegin() const { return items_.cbegin(); }
  [[nodiscard]] const_iterator cend() const { return items_.cend(); }
  [[nodiscard]] size_type size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_type n) { items_.reserve(n); }

  [[nodiscard]] iterator lower_bound(const K& k) {
    return std::lower_bound(items_.begin(), items_.end(), k, less_key);
  }
  [[nodiscard]] const_iterator lower_bound(const K& k) const {
    return std::lower_bound(items_.begin(), items_.end(), k, less_key);
  }
  [[nodiscard]] iterator find(const K& k) {
    auto it = lower_bound(k);
    return it != items_.end() && !Cmp{}(k, it->first) ? it : items_.end();
  }
  [[nodiscard]] const_iterator find(const K& k) const {
    auto it = lower_bound(k);
    return it != items_.end() && !Cmp{}(k, it->first) ? it : items_.end();
  }
  [[nodiscard]] bool contains(const K& k) const { return find(k) != end(); }
  [[nodiscard]] size_type count(const K& k) const { return contains(k) ? 1 : 0; }

  V& at(const K& k) {
    auto it = find(k);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  const V& at(const K& k) const {
    auto it = find(k);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  V& operator[](const K& k) { return try_emplace(k).first->second; }

  // Inserts (k, V(args...)) unless k is held; says where k is and whether it was inserted.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& k, Args&&... args) {
    auto it = place(k);
    if (it != items_.end() && !Cmp{}(k, it->first)) return {it, false};
    it = items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(k),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(const K& k, Args&&... args) {
    return try_emplace(k, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(value_type kv) { return try_emplace(kv.first, std::move(kv.second)); }
  // Sets the value of k, inserting it when absent; a held k keeps its place and takes v.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& k, M&& v) {
    auto it = place(k);
    if (it != items_.end() && !Cmp{}(k, it->first)) {
      it->second = std::forward<M>(v);
      return {it, false};
    }
    return {items_.emplace(it, k, std::forward<M>(v)), true};
  }
  // As std::map's hinted form; the hint is not needed, appending is already the fast case.
  template <class M>
  iterator insert_or_assign(const_iterator, const K& k, M&& v) {
    return insert_or_assign(k, std::forward<M>(v)).first;
  }

  iterator erase(const_iterator it) { return items_.erase(it); }
  size_type erase(const K& k) {
    auto it = find(k);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }
  template <class Pred>
  friend size_type erase_if(FlatMap& m, Pred pred) {
    return std::erase_if(m.items_, [&](const value_type& kv) { return pred(kv); });
  }

  friend bool operator==(const FlatMap&, const FlatMap&) = default;

 private:
  static bool less_key(const value_type& kv, const K& k) { return Cmp{}(kv.first, k); }
  // Where k is or would go; O(1) when k follows every key held.
  iterator place(const K& k) {
    if (items_.empty() || Cmp{}(items_.back().first, k)) return items_.end();
    return lower_bound(k);
  }

  storage items_;
};

}  // namespace kestrine_common
