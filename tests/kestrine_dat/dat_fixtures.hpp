// Helpers shared by the DAT database tests: small databases written to disk with their bytes
// kept for patching, entry patching through the directory, and the table of damaged
// databases that every reading path must answer alike.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"

namespace kestrine_test {

using kestrine_dat::DatDatabase;
using kestrine_dat::DatDirectoryNode;
using kestrine_dat::DatError;
using kestrine_dat::DatHeader;
using kestrine_dat::DatWriter;
using kestrine_dat::DatWriterOptions;

inline std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// File offsets of the first n bytes of the (intact) chain that starts at `start`.
inline std::vector<std::size_t> chain_bytes(const Bytes& b, std::uint32_t block_size, std::uint32_t start,
                                            std::size_t n) {
  std::vector<std::size_t> out;
  for (std::uint32_t block = start; out.size() < n; block = u32_at(b, block)) {
    for (std::size_t i = 0; i < block_size - 4 && out.size() < n; ++i) out.push_back(block + 4 + i);
  }
  return out;
}

// Rewrites the offset and size of the directory entries of the given ids, wherever their
// nodes' blocks lie.
inline void patch_entries(Bytes& b, const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>& by_id) {
  auto db = DatDatabase::from_bytes(b).value();
  const std::uint32_t bs = db.header().block_size;
  std::vector<std::uint32_t> todo{db.header().root_offset};
  while (!todo.empty()) {
    const std::uint32_t node_at = todo.back();
    todo.pop_back();
    auto raw = db.read_file_data(node_at, DatDirectoryNode::SIZE).value();
    const auto where = chain_bytes(b, bs, node_at, DatDirectoryNode::SIZE);
    const std::uint32_t count = u32_at(raw, 248);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = 252 + 24 * std::size_t{i};
      auto it = by_id.find(u32_at(raw, entry + 4));
      if (it == by_id.end()) continue;
      Bytes fields(8);
      put_u32(fields, 0, it->second.first);
      put_u32(fields, 4, it->second.second);
      for (std::size_t k = 0; k < 8; ++k) b[where[entry + 8 + k]] = fields[k];
    }
    for (std::uint32_t c = 0; u32_at(raw, 0) != 0 && c <= std::min<std::uint32_t>(count, 61); ++c) {
      if (const auto branch = u32_at(raw, 4 * std::size_t{c}); branch != 0) todo.push_back(branch);
    }
  }
}

// A small database written to disk, with its bytes kept for patching.
struct DatFixture {
  TempDir dir;
  Bytes bytes;
  std::filesystem::path path = dir / "test.dat";

  explicit DatFixture(const std::map<std::uint32_t, Bytes>& files, DatWriterOptions opts = {}) {
    DatWriter w(opts);
    for (const auto& [id, data] : files) EXPECT_TRUE(w.add_file(id, data));
    bytes = w.to_bytes().value();
    save();
  }
  void save() const { write_file(path, bytes); }
  [[nodiscard]] std::uint32_t root() const { return u32_at(bytes, DatHeader::OFFSET + 32); }
  // File offset of byte `n` of the root node's payload (the node's first block).
  [[nodiscard]] std::size_t root_byte(std::size_t n) const { return root() + 4 + n; }
  // The first block of a file as its entry in the root node says (files 1 and 2 below).
  [[nodiscard]] std::uint32_t first_block(std::size_t entry) const {
    return u32_at(bytes, root_byte(252 + 24 * entry + 8));
  }
};

// A damaged database: files 1 (3000 bytes) and 2 (100 bytes) in 1 KiB blocks, patched.
struct DamagedDat {
  std::string name;
  std::function<void(DatFixture&)> patch;
  bool at_open;  // opening fails
  // The failure at open, or of reading file 1 (with a part of its display text); nothing
  // where the damage leaves the outcome to the bytes it lands on.
  std::optional<DatError::Kind> kind;
  std::string text;
};

inline std::map<std::uint32_t, Bytes> damaged_dat_files() { return {{1, Bytes(3000, 1)}, {2, Bytes(100, 2)}}; }

inline std::vector<DamagedDat> damaged_dats() {
  using K = DatError::Kind;
  return {
      {"short header", [](DatFixture& f) { f.bytes.resize(DatHeader::OFFSET + 10); }, true, K::BinRead,
       "While parsing field 'file_size' in DatHeader"},
      {"empty file", [](DatFixture& f) { f.bytes.clear(); }, true, K::BinRead, "While parsing field 'magic' in DatHeader"},
      {"directory loops", [](DatFixture& f) { put_u32(f.bytes, f.root_byte(0), f.root()); }, true, K::Corruption,
       "reached twice"},
      {"entry count above 61", [](DatFixture& f) { put_u32(f.bytes, f.root_byte(248), 62); }, true, K::BinRead,
       "While parsing field 'bit_flags' in DatFileEntry"},
      {"directory past the end", [](DatFixture& f) { f.bytes.resize(f.root() + 100); }, true, K::Io,
       "unexpected end of file"},
      {"huge entry size", [](DatFixture& f) { put_u32(f.bytes, f.root_byte(252 + 12), 0xFFFFFFF0); }, false, K::Io,
       "unexpected end of file"},
      {"block chain loops",
       [](DatFixture& f) { put_u32(f.bytes, u32_at(f.bytes, f.first_block(0)), f.first_block(0)); }, false,
       K::Corruption, "loops"},
      {"chain loops on its second block",
       [](DatFixture& f) {
         const auto second = u32_at(f.bytes, f.first_block(0));
         put_u32(f.bytes, second, second);
       },
       false, K::Corruption, "loops"},
      {"chain past the end",
       [](DatFixture& f) { put_u32(f.bytes, f.root_byte(252 + 8), static_cast<std::uint32_t>(f.bytes.size() - 8)); },
       false, K::Io, "unexpected end of file"},
      {"next block past the end",
       [](DatFixture& f) { put_u32(f.bytes, f.first_block(0), static_cast<std::uint32_t>(f.bytes.size() + 4096)); },
       false, K::Io, "unexpected end of file"},
      {"next block off the grid",
       [](DatFixture& f) { put_u32(f.bytes, f.first_block(0), f.first_block(0) + 517); }, false, std::nullopt, ""},
      {"chain ends early, rest past the end",
       [](DatFixture& f) {
         // The root node's last block ends its chain and the file.
         put_u32(f.bytes, f.root_byte(252 + 8), static_cast<std::uint32_t>(f.bytes.size() - 1024));
       },
       false, K::Io, "unexpected end of file"},
      {"chain ends early, rest in the file", [](DatFixture& f) { put_u32(f.bytes, f.first_block(0), 0); }, false,
       std::nullopt, ""},
      {"chain into the header", [](DatFixture& f) { put_u32(f.bytes, f.first_block(0), 4); }, false, std::nullopt, ""},
  };
}

}  // namespace kestrine_test
