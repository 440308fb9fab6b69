#include "kestrine_dat/dat_database.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <unordered_set>
#include <vector>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

std::optional<std::string_view> DatHeader::retail_namespace() const {
  if (dataset == DATASET_PORTAL) return EOR_PORTAL_NAMESPACE;
  if (dataset == DATASET_CELL) return EOR_CELL_NAMESPACE;
  return std::nullopt;
}

BinResult<DatDirectoryNode> DatDirectoryNode::read(Reader& r) {
  DatDirectoryNode n;
  if (auto e = bin::read_field(r, n.branches, "branches", record_name); !e) return std::unexpected(e.error());
  if (auto e = bin::read_field(r, n.entry_count, "entry_count", record_name); !e) return std::unexpected(e.error());
  // A count above 61 runs past the node's payload and fails on the entry that ran out.
  if (auto e = bin::read_n(r, n.entry_count, n.entries); !e) {
    return std::unexpected(std::move(e.error()).in_field("entries", record_name));
  }
  return n;
}

BinResult<void> DatDirectoryNode::write(Writer& w) const {
  if (entries.size() > MAX_ENTRIES) {
    return std::unexpected(bin::BinError::custom(w.pos(), "more than 61 entries in a directory node"));
  }
  const auto start = w.pos();
  if (auto e = bin::write_field(w, branches, "branches", record_name); !e) return e;
  w.u32(static_cast<std::uint32_t>(entries.size()));
  if (auto e = bin::write_all(w, entries); !e) return e;
  w.zeros(static_cast<std::size_t>(start + SIZE - w.pos()));
  return {};
}

namespace {

// Fills buf with scattered reads: the 4-byte next pointer of a block and its payload in one call.
std::expected<void, IoError> preadv_exact(int fd, std::uint32_t& next, std::uint8_t* dst, std::size_t len,
                                          std::uint64_t offset) {
  std::size_t want = 4 + len;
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
    ssize_t n = ::preadv(fd, iov, cnt, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  DatDatabase db;
  db.file_ = std::move(*file);
  auto len = db.file_.size();
  if (!len) return std::unexpected(DatError(len.error()));
  db.file_length_ = *len;

  // The header is parsed from what the file holds at 0x140, so that a cut header fails on
  // the field that ran out.
  Bytes raw(DatHeader::SIZE);
  const auto avail = db.file_length_ > DatHeader::OFFSET ? db.file_length_ - DatHeader::OFFSET : 0;
  raw.resize(static_cast<std::size_t>(std::min<std::uint64_t>(avail, DatHeader::SIZE)));
  if (auto r = FileExtPolyfill::read_exact_at_compat(db.file_, raw, DatHeader::OFFSET); !r) {
    return std::unexpected(DatError(r.error()));
  }
  auto header = bin::unpack<DatHeader>(raw);
  if (!header) return std::unexpected(DatError(header.error()));
  db.header_ = *header;
  db.label_ = std::string(db.header_.retail_namespace().value_or(EOR_PORTAL_NAMESPACE));
  if (db.header_.block_size <= 4 && db.header_.root_offset != 0) {
    return corruption(fmt::format("block size {} leaves no room for data", db.header_.block_size));
  }
  if (auto r = db.read_directory(db.header_.root_offset); !r) return std::unexpected(r.error());
  return db;
}

Result<std::shared_ptr<DatDatabase>> DatDatabase::open_shared(const std::filesystem::path& path) {
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  return std::make_shared<DatDatabase>(std::move(*db));
}

Result<Bytes> DatDatabase::read_file_data(std::uint32_t start, std::uint32_t size) const {
  if (size == 0) return Bytes{};
  // A chain cannot hold more bytes than the file: refuse before allocating.
  if (size > file_length_) {
    return std::unexpected(DatError(IoError::unexpected_eof(
        fmt::format("unexpected end of file: {} bytes claimed in a file of {} bytes", size, file_length_))));
  }
  if (header_.block_size <= 4) return corruption(fmt::format("block size {} leaves no room for data", header_.block_size));
  const std::size_t payload = header_.block_size - 4;
  Bytes out(size);
  std::size_t pos = 0;
  std::size_t remaining = size;
  std::uint64_t block = start;
  std::unordered_set<std::uint64_t> seen;
  const bool track = remaining > payload;
  if (track) seen.reserve(remaining / payload + 1);
  for (;;) {
    if (track && !seen.insert(block).second) {
      return corruption(fmt::format("block chain loops back to block at offset 0x{:X}", block));
    }
    std::uint32_t next = 0;
    const std::size_t chunk = std::min(payload, remaining);
    if (auto r = preadv_exact(file_.fd(), next, out.data() + pos, chunk, block); !r) {
      return std::unexpected(DatError(r.error()));
    }
    pos += chunk;
    remaining -= chunk;
    if (remaining == 0) break;
    if (next == 0) {
      // The last block of a chain supplies every remaining byte, whatever the block size.
      if (auto r = FileExtPolyfill::read_exact_at_compat(file_.fd(), std::span(out.data() + pos, remaining),
                                                         block + 4 + chunk);
          !r) {
        return std::unexpected(DatError(r.error()));
      }
      break;
    }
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
