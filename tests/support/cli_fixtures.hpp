// The worlds the command tests start from: the bundled sample world, written by the command
// into a fresh directory (with the few ways the tests look into it), and two small hand-made
// databases holding the same id with different bytes.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "test_support.hpp"

namespace kestrine_test {

struct SampleWorldDir {
  TempDir dir;
  std::string portal = (dir / "portal.dat").string();
  std::string cell = (dir / "cell.dat").string();

  SampleWorldDir() {
    const auto r = run_cli({"sample-world", "-o", dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }

  // An id as the command prints it: 0x and eight hex digits.
  static std::string hex_id(std::uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", id);
    return buf;
  }
  // The file's bytes as the library reads them from the database `db`.
  [[nodiscard]] Bytes file(const std::string& db, std::uint32_t id) const {
    auto d = kestrine_dat::DatDatabase::open(db);
    EXPECT_TRUE(d) << db;
    if (!d) return {};
    auto b = d->get_file(id);
    EXPECT_TRUE(b) << std::hex << id;
    return b ? *b : Bytes{};
  }
  // The entry's bytes as `kestrine cat` writes them.
  [[nodiscard]] Bytes cat(const std::string& source, const std::string& id) const {
    auto r = run_cli({"cat", source, id});
    EXPECT_EQ(r.status, 0) << r.err;
    return Bytes(r.out.begin(), r.out.end());
  }
  [[nodiscard]] Bytes cat(const std::string& source, std::uint32_t id) const { return cat(source, hex_id(id)); }
  // The record `kestrine dump` prints.
  [[nodiscard]] nlohmann::json dump(const std::string& source, const std::string& id) const {
    auto r = run_cli({"dump", source, id});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  [[nodiscard]] nlohmann::json dump(const std::string& source, std::uint32_t id) const {
    return dump(source, hex_id(id));
  }
};

// The portal database holds 0x06000001 ("portal bytes") and an LRS-compressed 0x01000001
// (5000 bytes of 'x'); the cell database 0x06000001 ("cell bytes") and `cell_extra`.
struct TwoDatabases {
  TempDir dir;
  std::string portal = (dir / "portal.dat").string();
  std::string cell = (dir / "cell.dat").string();

  explicit TwoDatabases(const std::vector<std::pair<std::uint32_t, Bytes>>& cell_extra = {}) {
    using kestrine_dat::DatWriter;
    DatWriter p;
    EXPECT_TRUE(p.add_file(0x06000001, bytes_of("portal bytes")));
    EXPECT_TRUE(p.add_file(0x01000001, Bytes(5000, 'x'), true));
    EXPECT_TRUE(p.write(portal));
    DatWriter c(kestrine_dat::DatWriterOptions{.dataset = kestrine_dat::DatHeader::DATASET_CELL});
    EXPECT_TRUE(c.add_file(0x06000001, bytes_of("cell bytes")));
    for (const auto& [id, bytes] : cell_extra) EXPECT_TRUE(c.add_file(id, bytes));
    EXPECT_TRUE(c.write(cell));
  }
};

}  // namespace kestrine_test
