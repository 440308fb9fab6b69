// Reading block chains from a file: one block's pointer and payload in one call, and the set
// of blocks a chain has visited. Shared by the database reader and the verifier.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <vector>

#include "kestrine_common/bin_error.hpp"

namespace kestrine_dat {

// The 4-byte next pointer of the block at `offset` and `len` bytes of its payload, in one
// positional read (more only when the system returns less). `eof` makes the error for a file
// that ends first.
template <class Eof>
std::expected<void, kestrine_common::bin::IoError> read_block_at(int fd, std::uint32_t& next, std::uint8_t* dst,
                                                                 std::size_t len, std::uint64_t offset, Eof eof) {
  const std::size_t want = 4 + len;
  std::size_t done = 0;
  while (done < want) {
    iovec iov[2];
    int cnt = 0;
    if (done < 4) {
      iov[cnt++] = iovec{reinterpret_cast<std::uint8_t*>(&next) + done, 4 - done};
      if (len > 0) iov[cnt++] = iovec{dst, len};
    } else {
      iov[cnt++] = iovec{dst + (done - 4), want - done};
    }
    const ssize_t n = ::preadv(fd, iov, cnt, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kestrine_common::bin::IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(eof());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The blocks a chain has visited: the first few side by side (no allocation for a short
// chain), then open addressing over a flat array that grows with the blocks read.
class BlockSet {
 public:
  // False when the block was in the set already.
  bool insert(std::uint64_t block) {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (few_[i] == block) return false;
      }
      if (count_ < few_.size()) {
        few_[count_++] = block;
        return true;
      }
      rehash(32);
      for (const auto b : few_) place(b + 1);
    }
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    if (!place(block + 1)) return false;
    ++count_;
    return true;
  }

 private:
  bool place(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = ((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        return true;
      }
    }
  }
  void rehash(std::size_t n) {
    std::vector<std::uint64_t> old(n, 0);
    old.swap(slots_);
    for (const auto key : old) {
      if (key != 0) place(key);
    }
  }
  std::array<std::uint64_t, 8> few_{};
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace kestrine_dat
