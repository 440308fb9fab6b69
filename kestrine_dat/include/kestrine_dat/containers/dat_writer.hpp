// Writes DAT databases in the layout DatDatabase reads: header at 0x140, files and
// directory nodes as block chains, a B-tree directory of up to 61 entries a node.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>

#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

struct DatWriterOptions {
  std::uint32_t block_size = 1024;
  // 1: portal database, 2: cell database (DatHeader::DATASET_*).
  std::uint32_t dataset = DatHeader::DATASET_PORTAL;
  // Entries per directory node, at most 61; smaller values build deeper trees.
  std::uint32_t max_node_entries = 61;
  // Scatter the blocks of every chain over the file instead of laying them out in order,
  // as long-patched databases are (deterministic for a given seed; 0 keeps them in order).
  std::uint64_t scatter_seed = 0;
};

class DatWriter {
 public:
  explicit DatWriter(DatWriterOptions options = {});

  // Adds a file; `compress` stores it LRS-compressed with bit 0 of its flags set.
  // Adding an id twice fails with DuplicateId.
  Result<void> add_file(std::uint32_t id, std::span<const std::uint8_t> bytes, bool compress = false,
                        std::uint32_t timestamp = 0, std::uint32_t version = 0);
  [[nodiscard]] std::size_t file_count() const { return files_.size(); }

  // The whole database as bytes, or written to a file.
  [[nodiscard]] Result<Bytes> to_bytes() const;
  [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;

 private:
  struct Pending {
    Bytes stored;
    DatFileEntry entry;
  };
  DatWriterOptions options_;
  std::map<std::uint32_t, Pending> files_;
};

}  // namespace kestrine_dat
