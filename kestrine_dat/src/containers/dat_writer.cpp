/*
 * Builds a block-chained database image in memory from files held by id, and can save it to disk.
 * Files are packed as they are added, but the layout is settled only when the image is built: ids
 * are split into a tree of nodes, all blocks are counted and each gets a place. File chains go in
 * first, then nodes, then the header, because each needs offsets from the one before.
 */
#include "kestrine_dat/containers/dat_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

DatWriter::DatWriter(DatWriterOptions options) : options_(options) {
  // Zero becomes 1, because plan_tree needs at least one entry per node to make headway.
  options_.max_node_entries = std::clamp<std::uint32_t>(options_.max_node_entries, 1, 61);
}

// A refused id leaves the earlier file as it was. The entry records the stored size, after any
// compression, and keeps offset 0 until to_bytes fills it in on a copy.
Result<void> DatWriter::add_file(std::uint32_t id, std::span<const std::uint8_t> bytes, bool compress,
                                 std::uint32_t timestamp, std::uint32_t version) {
  if (files_.contains(id)) return std::unexpected(DatError(DatError::DuplicateId{id}));
  Pending p;
  p.stored = compress ? compress_lrs(bytes) : Bytes(bytes.begin(), bytes.end());
  p.entry = DatFileEntry{compress ? DatFileEntry::FLAG_COMPRESSED : 0u, id, 0,
                         static_cast<std::uint32_t>(p.stored.size()), timestamp, version};
  files_.emplace(id, std::move(p));
  return {};
}

namespace {

// Directory layout, computed before any offset is known.
struct NodePlan {
  std::vector<std::uint32_t> entry_ids;  // in node order
  std::vector<std::size_t> children;     // indices into the plan
};

// Most ids a tree of this height can hold: a full node has per_node entries and per_node + 1
// children. With per_node 2, heights 1, 2 and 3 hold 2, 8 and 26.
std::uint64_t capacity(unsigned height, std::uint64_t per_node) {
  std::uint64_t cap = per_node;
  for (unsigned h = 1; h < height; ++h) cap = per_node + (per_node + 1) * cap;
  return cap;
}

// Plans ids[lo, hi) and returns the index of its top node. A node is appended before its children,
// so children have higher indices. The recursion can reallocate plan, so the node is reached by
// index and never by a kept reference.
std::size_t plan_tree(const std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi, std::uint64_t per_node,
                      std::vector<NodePlan>& plan) {
  const std::size_t idx = plan.size();
  plan.emplace_back();
  const std::size_t count = hi - lo;
  if (count <= per_node) {
    plan[idx].entry_ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(lo), ids.begin() + static_cast<std::ptrdiff_t>(hi));
    return idx;
  }
  unsigned height = 1;
  while (capacity(height, per_node) < count) ++height;
  const std::uint64_t child_cap = capacity(height - 1, per_node);
  std::size_t children = std::max<std::size_t>(2, (count + child_cap) / (child_cap + 1));
  children = std::min<std::size_t>(children, per_node + 1);
  // One id between each two children stays in this node. For 10 ids and per_node 2 there are 2
  // children, so 9 ids go down as 5 and 4, and the sixth id stays here.
  const std::size_t in_children = count - (children - 1);
  std::size_t pos = lo;
  for (std::size_t c = 0; c < children; ++c) {
    const std::size_t share = in_children / children + (c < in_children % children ? 1 : 0);
    const std::size_t child = plan_tree(ids, pos, pos + share, per_node, plan);
    plan[idx].children.push_back(child);
    pos += share;
    if (c + 1 < children) plan[idx].entry_ids.push_back(ids[pos++]);
  }
  return idx;
}

std::size_t blocks_for(std::size_t size, std::size_t payload) { return size == 0 ? 0 : (size + payload - 1) / payload; }

}  // namespace

Result<Bytes> DatWriter::to_bytes() const {
  const std::uint32_t bs = options_.block_size;
  if (bs <= 4) return std::unexpected(DatError(DatError::Other{fmt::format("block size {} is too small", bs)}));
  const std::size_t payload = bs - 4;

  std::vector<std::uint32_t> ids;
  ids.reserve(files_.size());
  for (const auto& [id, p] : files_) ids.push_back(id);
  std::vector<NodePlan> plan;
  if (!ids.empty()) plan_tree(ids, 0, ids.size(), options_.max_node_entries, plan);

  // Every chain in order: files first, then nodes; then blocks are given slots.
  const std::size_t node_blocks = blocks_for(DatDirectoryNode::SIZE, payload);
  std::size_t total_blocks = plan.size() * node_blocks;
  for (const auto& [id, p] : files_) total_blocks += blocks_for(p.stored.size(), payload);

  // Rounds the end of the header up to a whole block: with 256-byte blocks, an end at 400 gives
  // 512. No block can start at 0, which leaves 0 free to mean no chain or end of chain.
  const std::uint64_t first_block = (DatHeader::OFFSET + DatHeader::SIZE + bs - 1) / bs * bs;
  const std::uint64_t file_len = first_block + static_cast<std::uint64_t>(total_blocks) * bs;
  // Block offsets are 32-bit, so this check comes before any is computed and before the image is
  // allocated.
  if (file_len > 0xFFFFFFFFull) {
    return std::unexpected(DatError(DatError::Other{"database would exceed 4 GiB"}));
  }
  std::vector<std::uint32_t> slot(total_blocks);
  std::iota(slot.begin(), slot.end(), 0u);
  if (options_.scatter_seed != 0) {
    std::mt19937_64 rng(options_.scatter_seed);
    std::shuffle(slot.begin(), slot.end(), rng);
  }
  auto block_offset = [&](std::size_t n) {
    return static_cast<std::uint32_t>(first_block + static_cast<std::uint64_t>(slot[n]) * bs);
  };

  Bytes out(static_cast<std::size_t>(file_len), 0);
  std::size_t next_block = 0;
  // Writes bytes as a chain and returns its first block's offset.
  auto put_chain = [&](std::span<const std::uint8_t> data) -> std::uint32_t {
    const std::size_t n = blocks_for(data.size(), payload);
    if (n == 0) return 0;
    const std::uint32_t first = block_offset(next_block);
    for (std::size_t b = 0; b < n; ++b) {
      const std::uint32_t at = block_offset(next_block + b);
      const std::uint32_t next = b + 1 < n ? block_offset(next_block + b + 1) : 0;
      std::memcpy(out.data() + at, &next, 4);
      // Payloads of 1020 cut 2500 bytes into 1020, 1020 and 460; the rest of the last block stays
      // zero.
      const std::size_t chunk = std::min(payload, data.size() - b * payload);
      std::memcpy(out.data() + at + 4, data.data() + b * payload, chunk);
    }
    next_block += n;
    return first;
  };

  std::map<std::uint32_t, DatFileEntry> entries;
  for (const auto& [id, p] : files_) {
    DatFileEntry e = p.entry;
    e.offset = put_chain(p.stored);
    entries.emplace(id, e);
  }
  // Children are written before their parents so that branch offsets are known.
  std::vector<std::uint32_t> node_offset(plan.size(), 0);
  for (std::size_t i = plan.size(); i-- > 0;) {
    DatDirectoryNode node;
    for (std::size_t c = 0; c < plan[i].children.size(); ++c) node.branches[c] = node_offset[plan[i].children[c]];
    for (auto id : plan[i].entry_ids) node.entries.push_back(entries.at(id));
    node.entry_count = static_cast<std::uint32_t>(node.entries.size());
    auto raw = bin::pack(node);
    if (!raw) return std::unexpected(DatError(raw.error()));
    node_offset[i] = put_chain(*raw);
  }

  DatHeader h;
  h.magic = 0x00005442;
  h.block_size = bs;
  h.file_size = static_cast<std::uint32_t>(file_len);
  h.dataset = options_.dataset;
  h.root_offset = plan.empty() ? 0 : node_offset[0];
  const char tag[] = "kestrine";
  std::memcpy(h.version_string.data(), tag, sizeof(tag) - 1);
  auto raw = bin::pack(h);
  if (!raw) return std::unexpected(DatError(raw.error()));
  std::memcpy(out.data() + DatHeader::OFFSET, raw->data(), raw->size());
  return out;
}

Result<void> DatWriter::write(const std::filesystem::path& path) const {
  // The image is complete before the file is opened, so a failed build does not truncate an
  // existing file.
  auto bytes = to_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(DatError(DatError::PathError{path, IoError::from_errno(errno)}));
  f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // Closing flushes the buffer, so the check after it also catches late write errors.
  f.close();
  if (!f) return std::unexpected(DatError(IoError::from_errno(errno ? errno : EIO)));
  return {};
}

}  // namespace kestrine_dat
