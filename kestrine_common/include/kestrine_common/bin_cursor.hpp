// The byte cursor and the growable writer every record reads from and writes to. Positions
// count from the start of the bytes being parsed, so `align(4)` is absolute.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "kestrine_common/bin_error.hpp"

namespace kestrine_common::bin {

static_assert(std::endian::native == std::endian::little, "little-endian hosts only");

// ---------------------------------------------------------------------------------------
// Cursor over bytes.

class Reader {
 public:
  Reader() = default;
  explicit Reader(std::span<const std::uint8_t> data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  [[nodiscard]] std::span<const std::uint8_t> data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return data_.size(); }
  [[nodiscard]] std::size_t remaining() const {
    return pos_ >= data_.size() ? 0 : data_.size() - static_cast<std::size_t>(pos_);
  }
  [[nodiscard]] bool at_end() const { return remaining() == 0; }

  // The next n bytes, consumed.
  BinResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (remaining() < n) return std::unexpected(BinError::eof());
    auto out = data_.subspan(static_cast<std::size_t>(pos_), n);
    pos_ += n;
    return out;
  }

  template <class T>
    requires std::is_arithmetic_v<T>
  BinResult<T> read() {
    if (remaining() < sizeof(T)) return std::unexpected(BinError::eof());
    T v;
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  BinResult<std::uint8_t> u8() { return read<std::uint8_t>(); }
  BinResult<std::uint16_t> u16() { return read<std::uint16_t>(); }
  BinResult<std::uint32_t> u32() { return read<std::uint32_t>(); }
  BinResult<std::uint64_t> u64() { return read<std::uint64_t>(); }
  BinResult<std::int32_t> i32() { return read<std::int32_t>(); }
  BinResult<float> f32() { return read<float>(); }

  // Moves to the next multiple of n counted from the start of the data; the skipped bytes
  // are not read, and the position may rest beyond the end.
  void align(std::uint64_t n = 4) { pos_ = (pos_ + n - 1) / n * n; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// Growable output buffer with a cursor; writes overwrite or extend. The buffer runs ahead of
// the bytes written by up to a chunk of zeros, so that most writes are a bounds check and a
// copy; bytes() and take() hand out exactly the bytes written.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }
  // Room for n bytes in all before the buffer grows again.
  void reserve(std::size_t n) { buf_.reserve(n); }

  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  [[nodiscard]] const Bytes& bytes() const {
    buf_.resize(end_);
    return buf_;
  }
  Bytes take() && {
    buf_.resize(end_);
    return std::move(buf_);
  }

  // The next n bytes from the cursor, to be filled by the caller; the cursor moves past them.
  std::uint8_t* extend(std::size_t n) {
    const auto at = static_cast<std::size_t>(pos_);
    const auto stop = at + n;
    if (stop > buf_.size()) [[unlikely]]
      grow(stop);
    pos_ = stop;
    if (stop > end_) end_ = stop;
    return buf_.data() + at;
  }
  void put_bytes(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    std::memcpy(extend(b.size()), b.data(), b.size());
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  void put(T v) {
    std::memcpy(extend(sizeof(T)), &v, sizeof(T));
  }
  void u8(std::uint8_t v) { put(v); }
  void u16(std::uint16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i32(std::int32_t v) { put(v); }
  void f32(float v) { put(v); }
  void zeros(std::size_t n) {
    if (n == 0) return;
    std::memset(extend(n), 0, n);
  }
  // Writes zero bytes up to the next multiple of n counted from the start of the buffer.
  void align(std::uint64_t n = 4) { zeros(static_cast<std::size_t>((n - pos_ % n) % n)); }

 private:
  static constexpr std::size_t CHUNK = 256;
  // Makes the buffer at least `size` bytes long. Bytes beyond end_ are zeros: they were never
  // written since the buffer last grew over them. Capacity doubles, but only the bytes about to
  // be written are zeroed: memory not yet needed is left untouched.
  void grow(std::size_t size) {
    if (size > buf_.capacity()) buf_.reserve(std::max(size, 2 * buf_.capacity()));
    buf_.resize(std::max(size, std::min(buf_.capacity(), buf_.size() + CHUNK)));
  }

  mutable Bytes buf_;  // bytes written, then zeros up to its size
  std::size_t end_ = 0;
  std::uint64_t pos_ = 0;
};

}  // namespace kestrine_common::bin
