// Whole-container checks of DAT databases and KSA archives.
#include "kestrine_dat/containers/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/utils.hpp"

#include "block_chain.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {

void run_for_each(const VerifyOptions& options, std::size_t n, const std::function<void(std::size_t)>& body) {
  if (options.for_each) {
    options.for_each(n, body);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) body(i);
}

void entry_done(const VerifyOptions& options, std::string_view ns, std::uint32_t file_id, std::uint64_t bytes) {
  if (options.on_entry) options.on_entry();
  if (options.on_checked) options.on_checked(ns, file_id, bytes);
}

// A byte range of the file and who uses it, for finding ranges that two users claim.
struct Claim {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t owner = 0;
};

// Pairs (earlier owner, later owner) whose ranges overlap, each later owner reported once.
// Sorts claims by (begin, owner): claims listed by owner already, all beginning below 4 GiB
// (as block chains do), are sorted by begin alone, stably, 16 bits at a time.
void sort_claims(std::vector<Claim>& claims) {
  const bool by_owner = std::is_sorted(claims.begin(), claims.end(),
                                       [](const Claim& a, const Claim& b) { return a.owner < b.owner; });
  const bool small = std::all_of(claims.begin(), claims.end(), [](const Claim& c) { return c.begin <= UINT32_MAX; });
  if (!by_owner || !small || claims.size() < 4096) {
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.owner < b.owner;
    });
    return;
  }
  std::vector<Claim> other(claims.size());
  std::vector<std::size_t> count(std::size_t{1} << 16);
  for (const unsigned shift : {0u, 16u}) {
    std::fill(count.begin(), count.end(), 0);
    for (const auto& c : claims) ++count[(c.begin >> shift) & 0xFFFF];
    std::size_t at = 0;
    for (auto& n : count) at += std::exchange(n, at);
    for (const auto& c : claims) other[count[(c.begin >> shift) & 0xFFFF]++] = c;
    claims.swap(other);
  }
}

std::vector<std::pair<std::size_t, std::size_t>> overlapping(std::vector<Claim> claims) {
  sort_claims(claims);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::optional<Claim> reach;  // the claim reaching furthest so far
  std::unordered_set<std::size_t> reported;
  for (const auto& c : claims) {
    if (c.begin == c.end) continue;
    if (reach && c.begin < reach->end && reach->owner != c.owner && reported.insert(c.owner).second) {
      out.emplace_back(reach->owner, c.owner);
    }
    if (!reach || c.end > reach->end) reach = c;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Archives.

Result<VerifyReport> verify_archive(const KsaReader& reader, const VerifyOptions& options) {
  VerifyReport report;
  const KsaHeader& h = reader.header();
  const std::uint64_t metadata_offset = h.index_offset - h.metadata_size;
  const std::uint64_t index_end = h.index_offset + std::uint64_t{KsaEntry::SIZE} * h.entry_count;
  if (index_end < reader.file_len()) {
    report.faults.push_back(
        {{}, std::nullopt, fmt::format("{} bytes after the end of the index", reader.file_len() - index_end)});
  }

  // Index records, each checked against its span and its neighbour.
  struct Record {
    std::optional<KsaEntry> entry;
    std::string label;  // as lookups see it: the span's
    bool range_ok = false;
    std::vector<std::string> faults;
  };
  std::vector<Record> records(h.entry_count);
  for (const auto& span : reader.namespace_spans()) {
    const std::string label(span.namespace_.as_str());
    std::optional<std::uint32_t> previous;
    for (std::uint32_t k = 0; k < span.entry_count; ++k) {
      const std::uint32_t i = span.start_index + k;
      Record& rec = records[i];
      rec.label = label;
      auto e = reader.entry_at(i);
      if (!e) {
        rec.faults.push_back(fmt::format("index record {} cannot be read: {}", i, e.error().to_string()));
        continue;
      }
      rec.entry = *e;
      if (e->namespace_ != span.namespace_.bytes()) {
        rec.faults.push_back(fmt::format("index record {} names namespace '{}' but lies among the entries of '{}'",
                                         i, e->namespace_label(), label));
      }
      if (previous) {
        if (e->file_id == *previous) {
          rec.faults.push_back(fmt::format(
              "id stored twice in the index (records {} and {}); lookups reach only one of them", i - 1, i));
        } else if (e->file_id < *previous) {
          rec.faults.push_back(fmt::format("index out of order: record {} follows 0x{:08X}; lookups may miss it", i,
                                           *previous));
        }
      }
      previous = e->file_id;
      if ((e->flags & ~(KsaEntry::FLAG_COMPRESSED | KsaEntry::FLAG_PRUNED)) != 0) {
        rec.faults.push_back(fmt::format("unknown flag bits 0x{:02X}", e->flags));
      }
      if (e->storage_id != 0 || e->reserved != 0) {
        rec.faults.push_back(
            fmt::format("fields written as zero hold storage_id {} and reserved {}", e->storage_id, e->reserved));
      }
      std::uint64_t end = 0;
      if (__builtin_add_overflow(e->offset, std::uint64_t{e->comp_size}, &end) || end > reader.file_len()) {
        rec.faults.push_back(fmt::format("stored bytes at offset {} + {} run past the end of the file ({} bytes)",
                                         e->offset, e->comp_size, reader.file_len()));
      } else if (e->comp_size != 0 && (e->offset < KsaHeader::SIZE || end > metadata_offset)) {
        rec.faults.push_back(fmt::format(
            "stored bytes [{}, {}) lie outside the entry data [{}, {}) and overlap the {}", e->offset, end,
            KsaHeader::SIZE, metadata_offset, e->offset < KsaHeader::SIZE ? "header" : "namespace metadata or index"));
      } else {
        rec.range_ok = true;
      }
      if (!e->is_compressed() && e->size != e->comp_size) {
        rec.faults.push_back(fmt::format("stored uncompressed, yet its content size {} differs from its stored size {}",
                                         e->size, e->comp_size));
      }
    }
  }

  // Stored ranges shared by two entries.
  std::vector<Claim> claims;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.entry && r.range_ok) claims.push_back({r.entry->offset, r.entry->offset + r.entry->comp_size, i});
  }
  for (const auto& [first, second] : overlapping(std::move(claims))) {
    records[second].faults.push_back(fmt::format("stored bytes overlap those of {} 0x{:08X}", records[first].label,
                                                 records[first].entry->file_id));
  }

  // Content, which the decoder checks against the frame checksum when the frame has one.
  std::vector<std::optional<std::string>> content_fault(records.size());
  std::vector<std::uint64_t> produced(records.size(), 0);
  run_for_each(options, records.size(), [&](std::size_t i) {
    const auto& r = records[i];
    if (r.entry && r.range_ok) {
      auto bytes = reader.read_entry(*r.entry);
      if (bytes) {
        produced[i] = bytes->size();
      } else {
        content_fault[i] = bytes.error().to_string();
        if (const auto* d = bytes.error().get<DatError::DecompressionFailed>(); d != nullptr && !d->cause.empty()) {
          *content_fault[i] += ": " + d->cause;
        }
      }
    }
    entry_done(options, r.label, r.entry ? r.entry->file_id : 0, r.entry ? r.entry->size : 0);
  });

  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    if (r.entry && r.range_ok) {
      ++report.entries;
      report.content_bytes += produced[i];
    }
    if (content_fault[i]) r.faults.push_back(*content_fault[i]);
    for (auto& f : r.faults) {
      report.faults.push_back(VerifyFault{r.label, r.entry ? std::optional(r.entry->file_id) : std::nullopt,
                                          std::move(f)});
    }
  }
  return report;
}

// ---------------------------------------------------------------------------------------
// DAT databases.

namespace {

constexpr std::uint64_t HEADER_END = DatHeader::OFFSET + DatHeader::SIZE;

// A block chain followed block by block: every block it passes, and what is wrong with it
// instead of stopping at the first failure of a read.
struct Chain {
  std::vector<Claim> blocks;  // owner filled in by the caller
  std::optional<std::string> fault;
};

// The next pointer of every block on the grid the root sets (base + k * block_size), read in
// one sequential pass over the file in large pieces: chains whose bytes need not be seen are
// then followed in memory instead of with a read per block.
class PointerTable {
 public:
  static std::optional<PointerTable> read(const ReadOnlyFile& file, std::uint64_t file_len, std::uint32_t block_size,
                                          std::uint32_t root, const VerifyOptions& options) {
    // Small blocks would make the table as large as the file; very large ones make the pass
    // read much that no pointer lies in. Either way the blocks are read where they lie.
    constexpr std::uint32_t kMinBlock = 64;
    constexpr std::uint32_t kMaxBlock = 64 << 10;
    if (block_size < kMinBlock || block_size > kMaxBlock) return std::nullopt;
    PointerTable t;
    t.base_ = root % block_size;
    t.block_size_ = block_size;
    if (file_len < t.base_ + 4) return t;
    const std::uint64_t slots = (file_len - t.base_ - 4) / block_size + 1;
    t.next_.resize(static_cast<std::size_t>(slots));
    // Parts of the file read on the caller's threads, each in pieces that stay in the cache
    // while their pointers are taken.
    const std::uint64_t per_piece = std::max<std::uint64_t>(1, (std::uint64_t{256} << 10) / block_size);
    const std::uint64_t per_part = per_piece * std::max<std::uint64_t>(1, (std::uint64_t{4} << 20) / (per_piece * block_size));
    const std::uint64_t parts = (slots + per_part - 1) / per_part;
    std::vector<std::uint8_t> failed(static_cast<std::size_t>(parts), 0);
    run_for_each(options, static_cast<std::size_t>(parts), [&](std::size_t part) {
      const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(per_piece * block_size));
      const std::uint64_t end = std::min(slots, (part + 1) * per_part);
      for (std::uint64_t k0 = part * per_part; k0 < end; k0 += per_piece) {
        const std::uint64_t from = t.base_ + k0 * block_size;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(per_piece * block_size, file_len - from));
        if (!FileExtPolyfill::read_exact_at_compat(file, std::span(piece.get(), n), from)) {
          failed[part] = 1;
          return;
        }
        for (std::uint64_t k = k0; k < std::min(end, k0 + per_piece); ++k) {
          std::memcpy(&t.next_[static_cast<std::size_t>(k)], piece.get() + (k - k0) * block_size, 4);
        }
      }
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
    return t;
  }
  // The pointer of the block at `offset`, when the pass read it.
  [[nodiscard]] std::optional<std::uint32_t> next_of(std::uint64_t offset) const {
    if (offset < base_ || (offset - base_) % block_size_ != 0) return std::nullopt;
    const std::uint64_t k = (offset - base_) / block_size_;
    if (k >= next_.size()) return std::nullopt;
    return next_[static_cast<std::size_t>(k)];
  }

 private:
  std::uint64_t base_ = 0;
  std::uint64_t block_size_ = 1;
  std::vector<std::uint32_t> next_;
};

// Follows one chain. With `data`, its bytes are read into it (resized to the chain's size);
// without, only the blocks' pointers are read, from the pointer table where it has them. The
// faults are the same either way.
Chain read_chain(const ReadOnlyFile& file, std::uint64_t file_len, std::uint32_t block_size, std::uint32_t start,
                 std::uint32_t size, const PointerTable* table, Bytes* data) {
  Chain c;
  if (size == 0) return c;
  if (size > file_len) {
    c.fault = fmt::format("claims {} bytes in a file of {} bytes", size, file_len);
    return c;
  }
  const std::uint64_t payload = block_size - 4;
  if (data != nullptr) data->resize(size);
  std::uint64_t pos = 0;
  std::uint64_t block = start;
  BlockSet seen;
  const auto eof = [] { return IoError::unexpected_eof(); };
  for (;;) {
    if (block < HEADER_END) {
      c.fault = fmt::format("block at offset 0x{:X} lies inside the header", block);
      return c;
    }
    if (!seen.insert(block)) {
      c.fault = fmt::format("block chain loops back to the block at offset 0x{:X}", block);
      return c;
    }
    const std::uint64_t remaining = size - pos;
    const std::uint64_t chunk = std::min(payload, remaining);
    if (block + 4 + chunk > file_len) {
      c.fault = fmt::format("block at offset 0x{:X} runs past the end of the file ({} bytes)", block, file_len);
      return c;
    }
    // The pointer and the block's payload in one read, or the pointer alone.
    std::uint32_t next = 0;
    const auto known = table != nullptr && data == nullptr ? table->next_of(block) : std::nullopt;
    if (known) {
      next = *known;
    } else if (auto r = read_block_at(file.fd(), next, data != nullptr ? data->data() + pos : nullptr,
                                      data != nullptr ? chunk : 0, block, eof);
               !r) {
      c.fault = fmt::format("block at offset 0x{:X}: {}", block, r.error().to_string());
      return c;
    }
    // The last block of a chain supplies every remaining byte, whatever the block size.
    const std::uint64_t take = (next == 0 || chunk == remaining) ? remaining : chunk;
    if (block + 4 + take > file_len) {
      c.fault = fmt::format("last block at offset 0x{:X} holds {} bytes, past the end of the file ({} bytes)", block,
                            take, file_len);
      return c;
    }
    if (take > chunk && data != nullptr) {
      auto rest = std::span(data->data() + pos + chunk, take - chunk);
      if (auto r = FileExtPolyfill::read_exact_at_compat(file, rest, block + 4 + chunk); !r) {
        c.fault = fmt::format("block at offset 0x{:X}: {}", block, r.error().to_string());
        return c;
      }
    }
    // A chain that ends early takes its remaining bytes from beyond its last block, which
    // readers accept; only the block itself is claimed.
    c.blocks.push_back({block, block + 4 + std::min(take, payload), 0});
    pos += take;
    if (pos == size) return c;
    block = next;
  }
}

// Runs body(first, last) over [0, n) in slices, so that a slice can reuse its buffers from
// one item to the next.
void run_in_slices(const VerifyOptions& options, std::size_t n,
                   const std::function<void(std::size_t, std::size_t)>& body) {
  constexpr std::size_t kSlice = 64;
  run_for_each(options, (n + kSlice - 1) / kSlice,
               [&](std::size_t k) { body(k * kSlice, std::min(n, (k + 1) * kSlice)); });
}

std::string entry_label(std::string_view label, std::uint32_t id) { return fmt::format("{} 0x{:08X}", label, id); }

}  // namespace

Result<VerifyReport> verify_dat(const std::filesystem::path& path, std::string_view label,
                                const VerifyOptions& options) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto len = file->size();
  if (!len) return std::unexpected(DatError(DatError::PathError{path, len.error()}));
  const std::uint64_t file_len = *len;

  VerifyReport report;
  auto structural = [&](std::string reason) { report.faults.push_back({{}, std::nullopt, std::move(reason)}); };

  if (file_len < HEADER_END) {
    structural(fmt::format("file of {} bytes is too short for the header at 0x{:X} ({} bytes)", file_len,
                           DatHeader::OFFSET, DatHeader::SIZE));
    return report;
  }
  std::array<std::uint8_t, DatHeader::SIZE> raw_header{};
  if (auto r = FileExtPolyfill::read_exact_at_compat(*file, raw_header, DatHeader::OFFSET); !r) {
    return std::unexpected(DatError(DatError::PathError{path, r.error()}));
  }
  auto header = bin::unpack<DatHeader>(raw_header);
  if (!header) return std::unexpected(DatError(header.error()));
  const std::string ns(label.empty() ? header->retail_namespace().value_or(EOR_PORTAL_NAMESPACE) : label);
  // The length the header gives is not used for reading, but a file that disagrees with it
  // was cut short or has something appended.
  if (header->file_size != file_len) {
    structural(fmt::format("{}: the header says {} bytes, the file has {}",
                           file_len < header->file_size ? "truncated" : "longer than its header says",
                           header->file_size, file_len));
  }
  if (header->block_size <= 4) {
    if (header->root_offset != 0) structural(fmt::format("block size {} leaves no room for data", header->block_size));
    return report;
  }

  // Owners of byte ranges: directory nodes first, then entries.
  struct Node {
    std::uint32_t offset;
  };
  std::vector<Node> nodes;
  std::vector<Claim> claims;
  struct Found {
    DatFileEntry entry;
    std::uint32_t node = 0;
  };
  std::vector<Found> found;

  // Pre-order walk of the directory with an explicit stack; a node that cannot be read is
  // reported and its subtree skipped.
  std::vector<std::uint32_t> stack;
  std::unordered_set<std::uint32_t> visited;
  if (header->root_offset != 0) stack.push_back(header->root_offset);
  while (!stack.empty()) {
    const std::uint32_t offset = stack.back();
    stack.pop_back();
    if (!visited.insert(offset).second) {
      structural(fmt::format("directory node at offset 0x{:08X} is reached twice (the directory loops)", offset));
      continue;
    }
    const std::size_t owner = nodes.size();
    nodes.push_back({offset});
    Bytes node_bytes;
    auto chain = read_chain(*file, file_len, header->block_size, offset, DatDirectoryNode::SIZE, nullptr, &node_bytes);
    if (chain.fault) {
      structural(fmt::format("directory node at offset 0x{:08X}: {}", offset, *chain.fault));
      continue;
    }
    for (auto& b : chain.blocks) claims.push_back({b.begin, b.end, owner});
    bin::Reader cur(node_bytes);
    DatDirectoryNode node;
    (void)bin::read_field(cur, node.branches, "branches", DatDirectoryNode::record_name);
    (void)bin::read_field(cur, node.entry_count, "entry_count", DatDirectoryNode::record_name);
    // A node counting more entries than it holds cannot be read: neither its entries nor its
    // branches can be trusted.
    if (node.entry_count > DatDirectoryNode::MAX_ENTRIES) {
      structural(fmt::format("directory node at offset 0x{:08X} counts {} entries; a node holds at most {}", offset,
                             node.entry_count, DatDirectoryNode::MAX_ENTRIES));
      continue;
    }
    const std::uint32_t count = node.entry_count;
    std::vector<DatFileEntry> entries;
    for (std::uint32_t k = 0; k < count; ++k) {
      auto e = bin::read<DatFileEntry>(cur);
      if (!e) break;
      entries.push_back(*e);
    }
    // A node's entries are stored in ascending id order (lookups search them so): a node whose
    // entries are not is damaged, and its entries and branches would be phantoms.
    const auto unordered = std::adjacent_find(entries.begin(), entries.end(),
                                              [](const DatFileEntry& a, const DatFileEntry& b) { return a.id > b.id; });
    if (unordered != entries.end()) {
      structural(fmt::format("directory node at offset 0x{:08X} is damaged: its entries are not in id order "
                             "(0x{:08X} before 0x{:08X}); its {} entries and its branches are not checked",
                             offset, unordered->id, (unordered + 1)->id, count));
      continue;
    }
    for (const auto& e : entries) found.push_back({e, static_cast<std::uint32_t>(owner)});
    if (!node.is_leaf()) {
      for (std::size_t i = count + 1; i-- > 0;) {
        if (node.branches[i] != 0) stack.push_back(node.branches[i]);
      }
    }
  }

  // Ids stored twice: the reader keeps the one met last.
  {
    std::unordered_map<std::uint32_t, std::uint32_t> first_node;
    for (const auto& f : found) {
      auto [it, fresh] = first_node.emplace(f.entry.id, f.node);
      if (!fresh) {
        report.faults.push_back({ns, f.entry.id,
                                 fmt::format("stored twice in the directory (nodes at 0x{:08X} and 0x{:08X}); "
                                             "lookups see only the second",
                                             nodes[it->second].offset, nodes[f.node].offset)});
      }
    }
  }

  // Every entry's chain, in id order. Entries stored with the same start, size and
  // compression read alike: the first of them (in id order) is checked, the others take its
  // result, so that entries sharing one chain cost one walk, not one each.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.entry.id < b.entry.id; });
  const std::size_t n = found.size();
  std::vector<std::size_t> first(n);
  std::vector<std::size_t> leaders;  // the entries checked themselves, in id order
  {
    // Entries ordered by chain, then by id: the first of each run leads it.
    auto chain_of = [&](std::size_t i) {
      const auto& e = found[i].entry;
      return std::tuple(e.is_compressed(), e.offset, e.size);
    };
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::tuple(chain_of(a), a) < std::tuple(chain_of(b), b);
    });
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      const bool leads = k == 0 || chain_of(order[k - 1]) != chain_of(i);
      first[i] = leads ? i : first[order[k - 1]];
      if (leads) leaders.push_back(i);
    }
    std::sort(leaders.begin(), leaders.end());
  }
  std::vector<std::optional<std::string>> faults(n);
  std::vector<std::vector<Claim>> blocks(n);
  std::vector<std::uint64_t> produced(n, 0);
  // One byte per entry: entries are checked on several threads at once, and the bits of a
  // std::vector<bool> share words.
  std::vector<std::uint8_t> read_ok(n, 0);

  // The structure of every chain follows from the blocks' pointers: read in one sequential pass
  // when the block size allows, else block by block, four bytes each.
  std::optional<PointerTable> table;
  if (options.pointer_pass) table = PointerTable::read(*file, file_len, header->block_size, header->root_offset, options);
  run_in_slices(options, leaders.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t i = leaders[k];
      const auto& e = found[i].entry;
      auto chain = read_chain(*file, file_len, header->block_size, e.offset, e.size, table ? &*table : nullptr, nullptr);
      if (chain.fault) {
        faults[i] = std::move(chain.fault);
      } else {
        read_ok[i] = 1;
        blocks[i] = std::move(chain.blocks);
        produced[i] = e.size;
      }
      if (!e.is_compressed()) entry_done(options, label, e.id, e.size);
    }
  });

  // Blocks claimed twice. An entry that shares a leader's chain shares its every block: it is
  // reported as overlapping the leader, without claims of its own.
  for (const std::size_t i : leaders) {
    for (auto& b : blocks[i]) claims.push_back({b.begin, b.end, nodes.size() + i});
  }
  std::vector<std::vector<std::string>> shared(n);
  auto owner_name = [&](std::size_t owner) {
    return owner < nodes.size() ? fmt::format("the directory node at offset 0x{:08X}", nodes[owner].offset)
                                : entry_label(ns, found[owner - nodes.size()].entry.id);
  };
  for (const auto& [earlier, later] : overlapping(std::move(claims))) {
    const std::string text = fmt::format("its blocks overlap those of {}", owner_name(earlier));
    if (later < nodes.size()) {
      structural(fmt::format("directory node at offset 0x{:08X}: {}", nodes[later].offset, text));
    } else {
      shared[later - nodes.size()].push_back(text);
    }
  }

  // The bytes of compressed entries, to check the size their stream yields. An entry whose
  // blocks are another's is at fault already and not assembled again, so that no byte of the
  // file is decoded for two entries: the work stays bounded by the file's size.
  std::vector<std::size_t> to_decode;
  for (const std::size_t i : leaders) {
    if (!found[i].entry.is_compressed()) continue;
    if (read_ok[i] && shared[i].empty()) {
      to_decode.push_back(i);
    } else {
      entry_done(options, label, found[i].entry.id, found[i].entry.size);
    }
  }
  run_in_slices(options, to_decode.size(), [&](std::size_t from, std::size_t to) {
    Bytes stored;
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t i = to_decode[k];
      const auto& e = found[i].entry;
      auto chain = read_chain(*file, file_len, header->block_size, e.offset, e.size, nullptr, &stored);
      if (chain.fault) {
        // The file changed under the check: what the walk of its pointers did not see.
        faults[i] = std::move(chain.fault);
      } else if (stored.size() >= 4) {
        std::uint32_t stated = 0;
        std::memcpy(&stated, stored.data(), 4);
        const std::size_t yielded = lrs_decoded_size(stored);
        produced[i] = yielded;
        if (yielded != stated) {
          faults[i] = fmt::format("compressed stream yields {} bytes where its header states {}", yielded, stated);
        }
      }
      entry_done(options, label, e.id, e.size);
    }
  });

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t leader = first[i];
    if (leader != i) {
      read_ok[i] = read_ok[leader];
      produced[i] = produced[leader];
      faults[i] = faults[leader];
      if (read_ok[leader] && !blocks[leader].empty()) {
        shared[i].push_back(fmt::format("its blocks overlap those of {}", owner_name(nodes.size() + leader)));
      }
      entry_done(options, label, found[i].entry.id, found[i].entry.size);
    }
    if (read_ok[i]) {
      ++report.entries;
      report.content_bytes += produced[i];
    }
    if (faults[i]) report.faults.push_back({ns, found[i].entry.id, *faults[i]});
    for (auto& s : shared[i]) report.faults.push_back({ns, found[i].entry.id, std::move(s)});
  }
  return report;
}

}  // namespace kestrine_dat