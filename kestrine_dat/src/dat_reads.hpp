// Reads of a database's bytes shared by its lookups (dat_database.cpp) and its whole-database
// reads (dat_bulk_reader.cpp): exact reads and blocks from a file or from memory, and the
// failures of a block chain, worded alike on every path.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <variant>

#include "block_chain.hpp"
#include "kestrine_dat/dat_database.hpp"

namespace kestrine_dat::dat_reads {

using kestrine_dat::ByteSource;

inline IoError end_of_file() { return IoError::unexpected_eof("unexpected end of file"); }

// The failures of a block-chain read.
inline DatError claimed_past_end(std::uint64_t size, std::uint64_t file_length) {
  return DatError(IoError::unexpected_eof(
      fmt::format("unexpected end of file: {} bytes claimed in a file of {} bytes", size, file_length)));
}
inline DatError no_room(std::uint32_t block_size) {
  return DatError(DatError::Corruption{fmt::format("block size {} leaves no room for data", block_size)});
}
inline DatError loops_back(std::uint64_t block) {
  return DatError(DatError::Corruption{fmt::format("block chain loops back to block at offset 0x{:X}", block)});
}

// Fills buf from offset or fails; running out of data is an unexpected end of file, worded
// alike for files and arrays.
inline std::expected<void, IoError> read_exact(const ByteSource& src, std::span<std::uint8_t> buf, std::uint64_t offset) {
  if (const auto* file = std::get_if<ReadOnlyFile>(&src)) return FileExtPolyfill::read_exact_at_compat(*file, buf, offset);
  const auto& mem = std::get<Bytes>(src);
  if (buf.empty()) return {};
  if (offset > mem.size() || mem.size() - offset < buf.size()) return std::unexpected(end_of_file());
  std::memcpy(buf.data(), mem.data() + offset, buf.size());
  return {};
}

// The 4-byte next pointer of a block and `len` bytes of its payload, in one call.
inline std::expected<void, IoError> read_block(const ByteSource& src, std::uint32_t& next, std::uint8_t* dst,
                                        std::size_t len, std::uint64_t offset) {
  if (const auto* mem = std::get_if<Bytes>(&src)) {
    if (offset > mem->size() || mem->size() - offset < 4 + len) return std::unexpected(end_of_file());
    std::memcpy(&next, mem->data() + offset, 4);
    if (len > 0) std::memcpy(dst, mem->data() + offset + 4, len);
    return {};
  }
  return read_block_at(std::get<ReadOnlyFile>(src).fd(), next, dst, len, offset, end_of_file);
}

// The same, when the 4 bytes before dst are the caller's: the block lands there in one piece
// (a plain positional read, cheaper than a scattered one), and those bytes are put back.
inline std::expected<void, IoError> read_block_after(const ByteSource& src, std::uint32_t& next, std::uint8_t* dst,
                                              std::size_t len, std::uint64_t offset) {
  const auto* file = std::get_if<ReadOnlyFile>(&src);
  if (file == nullptr) return read_block(src, next, dst, len, offset);
  std::array<std::uint8_t, 4> kept{};
  std::memcpy(kept.data(), dst - 4, 4);
  auto r = FileExtPolyfill::read_exact_at_compat(file->fd(), std::span(dst - 4, 4 + len), offset);
  std::memcpy(&next, dst - 4, 4);
  std::memcpy(dst - 4, kept.data(), 4);
  return r;
}

// Grows a chain's buffer to n bytes as blocks are read, in steps of four times what has been
// read, never past the claimed size.
inline void grow(Bytes& out, std::size_t n, std::size_t claimed) {
  if (out.capacity() < n) out.reserve(std::max(n, std::min(claimed, out.capacity() * 4)));
  out.resize(n);
}

}  // namespace kestrine_dat::dat_reads
