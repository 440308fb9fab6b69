// The shared binary encodings as free operations, LRS decompression, the string hash,
// positional reads over files and buffers, and where the portal database is looked for.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

using kestrine_common::bin::BinResult;
using kestrine_common::bin::Reader;
using kestrine_common::bin::Writer;

BinResult<std::uint32_t> read_compressed_u32(Reader& r);
BinResult<void> write_compressed_u32(Writer& w, std::uint32_t value);
BinResult<std::string> read_pstring_char(Reader& r);
BinResult<std::string> read_dotnet_string(Reader& r);
BinResult<std::string> read_obfuscated_string(Reader& r);

// Compressed-u32 count, then that many elements read by the element type's own reader.
template <class T>
BinResult<std::vector<T>> read_smart_vec(Reader& r) {
  std::vector<T> v;
  auto res = kestrine_common::bin::CompressedCountList<>::read(r, v);
  if (!res) return std::unexpected(std::move(res.error()));
  return v;
}
// Compressed-u32 count, then that many (key, value) pairs; a repeated key keeps the last value.
template <class K, class V>
BinResult<std::map<K, V>> read_smart_map(Reader& r) {
  std::map<K, V> m;
  auto res = kestrine_common::bin::CompressedCountMap<>::read(r, m);
  if (!res) return std::unexpected(std::move(res.error()));
  return m;
}

// Decompresses the DAT's LRS scheme; never fails (malformed input yields a shorter result).
Bytes decompress_lrs(std::span<const std::uint8_t> input);
// The same into a buffer of the caller's of at least lrs_buffer_size(input) bytes (never more
// than the input could fill, with some slack); returns the size of the output.
std::size_t lrs_buffer_size(std::span<const std::uint8_t> input);
std::size_t decompress_lrs_to(std::span<const std::uint8_t> input, std::uint8_t* out);
// The size decompress_lrs gives, found without writing the output (a few times faster).
std::size_t lrs_decoded_size(std::span<const std::uint8_t> input);
// Compresses so that decompress_lrs gives back `input` exactly.
Bytes compress_lrs(std::span<const std::uint8_t> input);

// The library's string hash: 28 significant bits over the Windows-1252 bytes of the text.
std::uint32_t string_hash(std::string_view text);

// The string hash that keys the scrambling of spell component lists (over signed Windows-1252
// bytes; every result is below 0x10000000). Not the general string hash above.
std::uint32_t spellbase_string_hash(std::string_view text);

// Descrambles a spell's eight raw component slots with the key its name and description give;
// empty slots and slots that descramble to 0 are dropped.
std::vector<std::uint32_t> decrypt_spell_components(std::string_view name, std::string_view description,
                                                    const std::array<std::uint32_t, 8>& raw);

// A read-only file for positional reads; closes on destruction.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ReadOnlyFile& operator=(ReadOnlyFile&& o) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::expected<std::uint64_t, IoError> size() const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct FileExtPolyfill {
  // Fills buf from the absolute offset of the file; the file position is not used.
  static std::expected<void, IoError> read_exact_at_compat(const ReadOnlyFile& file, std::span<std::uint8_t> buf,
                                                           std::uint64_t offset);
  static std::expected<void, IoError> read_exact_at_compat(int fd, std::span<std::uint8_t> buf, std::uint64_t offset);
  // The same over an in-memory byte array.
  static std::expected<void, IoError> read_exact_at_compat(std::span<const std::uint8_t> data,
                                                           std::span<std::uint8_t> buf, std::uint64_t offset);
};

// What a reader reads from: an open file, or bytes held in memory.
using ByteSource = std::variant<ReadOnlyFile, Bytes>;
// The number of bytes the source holds.
Result<std::uint64_t> byte_source_size(const ByteSource& source);

// KESTRINE_PORTAL_DAT if it names an existing path, else dats/portal.dat beside the
// library's source tree, else nothing.
std::optional<std::filesystem::path> get_portal_dat_path();

// Reads a whole file (for commands and tests).
Result<Bytes> read_whole_file(const std::filesystem::path& path);

}  // namespace kestrine_dat
