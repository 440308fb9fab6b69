// A vector of plain values that holds up to N of them inside itself and moves to the heap only
// beyond that: the short lists of mesh records (a vertex's texture coordinates, a polygon's
// vertex ids) without an allocation each. Same order, iteration and size operations as
// std::vector; printers and the record reader treat it as a list (see shape_traits.hpp).
//
// Elements are trivially copyable (numbers and plain records): they are moved about by memcpy.
// Inline, the elements share their bytes with the heap pointer, so a SmallVec<std::int16_t, 8>
// is as large as a std::vector.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrine_common {

template <class T, std::size_t N>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>, "SmallVec moves its elements by memcpy");
  static_assert(N > 0 && N < std::numeric_limits<std::uint32_t>::max(), "inline capacity from 1");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  static constexpr size_type inline_capacity = N;

  SmallVec() noexcept {}
  explicit SmallVec(size_type n) { resize(n); }
  SmallVec(size_type n, const T& value) { assign(n, value); }
  SmallVec(std::initializer_list<T> init) { assign(init.begin(), init.end()); }
  template <std::input_iterator It>
  SmallVec(It first, It last) {
    assign(first, last);
  }
  // From a std::vector of the same elements, as a member that used to be one is assigned.
  template <class A>
  SmallVec(const std::vector<T, A>& v) {  // NOLINT: implicit, like the vector it stands for
    assign(v.begin(), v.end());
  }

  SmallVec(const SmallVec& o) { assign(o.begin(), o.end()); }
  SmallVec(SmallVec&& o) noexcept { take(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  SmallVec& operator=(std::initializer_list<T> init) {
    assign(init.begin(), init.end());
    return *this;
  }
  ~SmallVec() { release(); }

  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size_; }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size_; }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }
  [[nodiscard]] reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  [[nodiscard]] reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  [[nodiscard]] const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  [[nodiscard]] const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  [[nodiscard]] T* data() noexcept { return on_heap() ? heap_ : items_; }
  [[nodiscard]] const T* data() const noexcept { return on_heap() ? heap_ : items_; }
  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return capacity_; }
  [[nodiscard]] static constexpr size_type max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  // Whether the elements live on the heap (more than N were held at some point).
  [[nodiscard]] bool on_heap() const noexcept { return capacity_ > N; }

  T& operator[](size_type i) noexcept { return data()[i]; }
  const T& operator[](size_type i) const noexcept { return data()[i]; }
  T& at(size_type i) {
    if (i >= size_) throw std::out_of_range("SmallVec::at");
    return data()[i];
  }
  const T& at(size_type i) const {
    if (i >= size_) throw std::out_of_range("SmallVec::at");
    return data()[i];
  }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void reserve(size_type n) {
    if (n > capacity_) regrow(n);
  }
  void clear() noexcept { size_ = 0; }
  // As std::vector: new elements are value-initialised (or copies of `value`).
  void resize(size_type n) { resize(n, T{}); }
  void resize(size_type n, const T& value) {
    if (n > size_) {
      const T copy = value;  // value may be one of the elements, which growing moves
      reserve(n);
      std::uninitialized_fill(data() + size_, data() + n, copy);
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  void assign(size_type n, const T& value) {
    const T copy = value;
    clear();
    resize(n, copy);
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::forward_iterator<It>) {
      const auto n = static_cast<size_type>(std::distance(first, last));
      reserve(n);
      std::uninitialized_copy(first, last, data());
      size_ = static_cast<std::uint32_t>(n);
    } else {
      for (; first != last; ++first) push_back(*first);
    }
  }
  void assign(std::initializer_list<T> init) { assign(init.begin(), init.end()); }

  void push_back(const T& value) { emplace_back(value); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]]
      return grow_emplace(std::forward<Args>(args)...);
    return *std::construct_at(data() + size_++, std::forward<Args>(args)...);
  }
  void pop_back() noexcept { --size_; }

  iterator insert(const_iterator at, const T& value) {
    const auto i = static_cast<size_type>(at - begin());
    const T copy = value;  // value may be one of the elements, which growing moves
    if (size_ == capacity_) regrow(grown(size_ + 1));
    T* p = data();
    std::memmove(p + i + 1, p + i, (size_ - i) * sizeof(T));
    std::construct_at(p + i, copy);
    ++size_;
    return p + i;
  }
  iterator erase(const_iterator first, const_iterator last) {
    const auto i = static_cast<size_type>(first - begin());
    const auto j = static_cast<size_type>(last - begin());
    T* p = data();
    std::memmove(p + i, p + j, (size_ - j) * sizeof(T));
    size_ -= static_cast<std::uint32_t>(j - i);
    return p + i;
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }

  friend bool operator==(const SmallVec& a, const SmallVec& b)
    requires std::equality_comparable<T>
  {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend auto operator<=>(const SmallVec& a, const SmallVec& b)
    requires std::three_way_comparable<T>
  {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  [[nodiscard]] size_type grown(size_type needed) const {
    return std::max<size_type>(needed, std::min<size_type>(2 * size_type{capacity_}, max_size()));
  }
  // Appends T(args...) when the elements fill the capacity; args may refer to an element, so
  // the new one is made before the old block goes.
  template <class... Args>
  T& grow_emplace(Args&&... args) {
    const size_type n = grown(size_ + 1);
    T* block = allocate(n);
    std::construct_at(block + size_, std::forward<Args>(args)...);
    adopt(block, n);
    return block[size_++];
  }
  // Moves the elements to a heap block of n elements (n > capacity).
  void regrow(size_type n) { adopt(allocate(n), n); }
  static T* allocate(size_type n) {
    if (n > max_size()) throw std::length_error("SmallVec too long");
    return std::allocator<T>{}.allocate(n);
  }
  // Moves the elements into `block` of n elements, which the vector then owns.
  void adopt(T* block, size_type n) noexcept {
    if (size_ != 0) std::memcpy(static_cast<void*>(block), data(), size_ * sizeof(T));
    release();
    heap_ = block;
    capacity_ = static_cast<std::uint32_t>(n);
  }
  void release() noexcept {
    if (on_heap()) std::allocator<T>{}.deallocate(heap_, capacity_);
    capacity_ = N;
  }
  // Takes o's elements (this holds none); o is left empty and inline.
  void take(SmallVec& o) noexcept {
    size_ = o.size_;
    if (o.on_heap()) {
      heap_ = o.heap_;
      capacity_ = o.capacity_;
      o.capacity_ = N;
    } else if (size_ != 0) {
      std::memcpy(static_cast<void*>(items_), o.items_, size_ * sizeof(T));
    }
    o.size_ = 0;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
  union {
    T* heap_ = nullptr;  // set while inline too, so that no read of it ever sees an unset value
    T items_[N];
  };
};

}  // namespace kestrine_common
