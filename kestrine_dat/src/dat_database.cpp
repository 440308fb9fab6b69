#include "kestrine_dat/dat_database.hpp"

#include "dat_reads.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <unordered_set>
#include <vector>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using namespace dat_reads;

std::optional<std::string_view> DatHeader::retail_namespace() const {
  if (dataset == DATASET_PORTAL) return EOR_PORTAL_NAMESPACE;
  if (dataset == DATASET_CELL) return EOR_CELL_NAMESPACE;
  return std::nullopt;
}

BinResult<void> DatDirectoryNode::check_write(const Writer& w) const {
  if (entries.size() > MAX_ENTRIES) {
    return std::unexpected(bin::BinError::custom(w.pos(), "more than 61 entries in a directory node"));
  }
  return {};
}

Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  return load(std::move(*file));
}

Result<DatDatabase> DatDatabase::from_bytes(Bytes data) { return load(std::move(data)); }

Result<DatDatabase> DatDatabase::load(ByteSource source) {
  DatDatabase db;
  db.source_ = std::move(source);
  auto len = byte_source_size(db.source_);
  if (!len) return std::unexpected(std::move(len.error()));
  db.file_length_ = *len;

  // The header is parsed from what the file holds at 0x140, so that a cut header fails on
  // the field that ran out.
  Bytes raw(DatHeader::SIZE);
  const auto avail = db.file_length_ > DatHeader::OFFSET ? db.file_length_ - DatHeader::OFFSET : 0;
  raw.resize(static_cast<std::size_t>(std::min<std::uint64_t>(avail, DatHeader::SIZE)));
  if (auto r = read_exact(db.source_, raw, DatHeader::OFFSET); !r) return std::unexpected(DatError(r.error()));
  auto header = bin::unpack<DatHeader>(raw);
  if (!header) return std::unexpected(DatError(header.error()));
  db.header_ = *header;
  db.label_ = std::string(db.header_.retail_namespace().value_or(EOR_PORTAL_NAMESPACE));
  if (db.header_.block_size <= 4 && db.header_.root_offset != 0) return std::unexpected(no_room(db.header_.block_size));
  if (auto r = db.read_directory(db.header_.root_offset); !r) return std::unexpected(r.error());
  return db;
}

Result<std::shared_ptr<DatDatabase>> DatDatabase::open_shared(const std::filesystem::path& path) {
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  return std::make_shared<DatDatabase>(std::move(*db));
}

// Blocks of a chain laid out in order, read with one call: up to MAX_RUN blocks read as they
// lie into the caller's buffer, then each block's next pointer taken into `nexts` and its payload
// moved down over the pointers before it. One plain read and a copy in memory the read has just
// warmed cost less than the system scattering a thousand small pieces.
namespace {
constexpr std::size_t MAX_RUN = 256;
constexpr std::size_t FIRST_RUN = 4;

// The bytes a run of `count` blocks reads: every block whole but the last, which ends after
// its `last_chunk` bytes of payload.
std::size_t run_bytes(std::size_t count, std::size_t block_size, std::size_t last_chunk) {
  return (count - 1) * block_size + 4 + last_chunk;
}

// True when every byte arrived; a short read (a file cut under the reader) or a failed one
// leaves the blocks to the one-block path, which words its failure. `dst` has room for
// run_bytes(); the payloads end up in its first (count - 1) * payload + last_chunk bytes.
bool read_run(int fd, std::uint64_t offset, std::size_t count, std::uint32_t* nexts, std::uint8_t* dst,
              std::size_t block_size, std::size_t last_chunk) {
  const std::size_t want = run_bytes(count, block_size, last_chunk);
  for (;;) {
    const ssize_t n = ::pread(fd, dst, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || static_cast<std::size_t>(n) != want) return false;
    break;
  }
  const std::size_t payload = block_size - 4;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(nexts + i, dst + i * block_size, 4);
    std::memmove(dst + i * payload, dst + i * block_size + 4, i + 1 < count ? payload : last_chunk);
  }
  return true;
}
}  // namespace

Result<Bytes> DatDatabase::read_file_data(std::uint32_t start, std::uint32_t size) const {
  if (size == 0) return Bytes{};
  // A chain cannot hold more bytes than the file: refuse before reading.
  if (size > file_length_) return std::unexpected(claimed_past_end(size, file_length_));
  if (header_.block_size <= 4) return std::unexpected(no_room(header_.block_size));
  const std::uint64_t block_size = header_.block_size;
  const std::size_t payload = header_.block_size - 4;
  const auto* file = std::get_if<ReadOnlyFile>(&source_);
  // The buffer and the set of visited blocks grow with the blocks actually read, so a
  // lying size costs no more than the chain behind it.
  Bytes out;
  std::size_t pos = 0;
  std::size_t remaining = size;
  std::uint64_t block = start;
  BlockSet seen;
  const bool track = remaining > payload;
  // Blocks to read at once: a short run from the first block, as if the chain kept to the
  // file's order (a database written in one go lays every chain out so); runs that grow four
  // times while it does; one at a time after a jump, until a block's successor is again the
  // block after it. A chain that jumps at once costs the few blocks of the first run.
  std::size_t run = file != nullptr ? FIRST_RUN : 1;
  std::array<std::uint32_t, MAX_RUN> nexts;
  // The last block of a chain supplies every remaining byte, whatever the block size: they
  // lie from `at` on.
  auto read_tail = [&](std::uint64_t at) -> Result<Bytes> {
    if (at + remaining > file_length_) return std::unexpected(DatError(end_of_file()));
    grow(out, pos + remaining, size);
    if (auto r = read_exact(source_, std::span(out.data() + pos, remaining), at); !r) {
      return std::unexpected(DatError(r.error()));
    }
    return std::move(out);
  };
  for (;;) {
    if (run > 1) {
      const std::size_t count = std::min(run, (remaining + payload - 1) / payload);
      const std::size_t last_chunk = remaining - (count - 1) * payload;
      const std::size_t read = run_bytes(count, block_size, std::min(payload, last_chunk));
      run = 1;
      if (count > 1 && block + read <= file_length_) {
        // Room for the run's pointers past the payloads too, so the last run does not move
        // the whole buffer for a few bytes.
        grow(out, pos + read, size + 4 * MAX_RUN);
        const bool whole = read_run(file->fd(), block, count, nexts.data(), out.data() + pos, block_size,
                                    std::min(payload, last_chunk));
        out.resize(pos + std::min(remaining, count * payload));
        if (whole) {
          bool in_order = true;
          for (std::size_t i = 0; i < count; ++i) {
            if (track && !seen.insert(block)) return std::unexpected(loops_back(block));
            const std::size_t chunk = std::min(payload, remaining);
            pos += chunk;
            remaining -= chunk;
            if (remaining == 0) return out;
            const std::uint32_t next = nexts[i];
            if (next == 0) return read_tail(block + 4 + chunk);
            if (next != block + block_size) {
              in_order = false;
              block = next;
              break;
            }
            block = next;
          }
          if (in_order) run = std::min(count * 4, MAX_RUN);
          continue;
        }
      }
    }
    if (track && !seen.insert(block)) return std::unexpected(loops_back(block));
    std::uint32_t next = 0;
    const std::size_t chunk = std::min(payload, remaining);
    if (block + 4 + chunk > file_length_) return std::unexpected(DatError(end_of_file()));
    grow(out, pos + chunk, size);
    if (auto r = pos >= 4 ? read_block_after(source_, next, out.data() + pos, chunk, block)
                          : read_block(source_, next, out.data() + pos, chunk, block);
        !r) {
      return std::unexpected(DatError(r.error()));
    }
    pos += chunk;
    remaining -= chunk;
    if (remaining == 0) break;
    if (next == 0) return read_tail(block + 4 + chunk);
    if (file != nullptr && next == block + block_size) run = FIRST_RUN;
    block = next;
  }
  return out;
}

Result<void> DatDatabase::read_directory(std::uint32_t root) {
  // Pre-order walk with an explicit stack: a node's entries, then child 0's subtree, then
  // child 1's. A node met twice means the directory loops.
  std::vector<std::uint32_t> stack;
  std::unordered_set<std::uint32_t> visited;
  if (root != 0) stack.push_back(root);
  while (!stack.empty()) {
    const std::uint32_t offset = stack.back();
    stack.pop_back();
    if (!visited.insert(offset).second) {
      return corruption(fmt::format("directory node at offset 0x{:08X} is reached twice", offset));
    }
    auto raw = read_file_data(offset, DatDirectoryNode::SIZE);
    if (!raw) return std::unexpected(raw.error());
    auto node = bin::unpack<DatDirectoryNode>(*raw);
    if (!node) return std::unexpected(DatError(node.error()));
    for (const auto& e : node->entries) files.insert_or_assign(e.id, e);
    if (!node->is_leaf()) {
      const std::size_t last = std::min<std::size_t>(node->entry_count, DatDirectoryNode::MAX_ENTRIES);
      for (std::size_t i = last + 1; i-- > 0;) {
        if (node->branches[i] != 0) stack.push_back(node->branches[i]);
      }
    }
  }
  return {};
}

Result<Bytes> DatDatabase::get_file(std::uint32_t id) const {
  auto it = files.find(id);
  if (it == files.end()) return not_found(id);
  auto data = read_file_data(it->second.offset, it->second.size);
  if (!data) return data;
  if (it->second.is_compressed()) return decompress_lrs(*data);
  return data;
}

Result<Bytes> DatDatabase::get_file_by_key(const ResourceKey& key) const {
  if (key.ns != label_) return not_found(key.file_id);
  return get_file(key.file_id);
}

std::optional<ResourceMetadata> DatDatabase::get_metadata_by_key(const ResourceKey& key) const {
  if (key.ns != label_) return std::nullopt;
  auto it = files.find(key.file_id);
  if (it == files.end()) return std::nullopt;
  return ResourceMetadata{key.file_id, it->second.size, false};
}

std::vector<ResourceEntry> DatDatabase::list_entries() const {
  std::vector<ResourceEntry> out;
  out.reserve(files.size());
  for (const auto& [id, e] : files) out.push_back(ResourceEntry{label_, ResourceMetadata{id, e.size, false}});
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.metadata.file_id < b.metadata.file_id; });
  return out;
}

}  // namespace kestrine_dat
