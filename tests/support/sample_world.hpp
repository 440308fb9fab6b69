// The bundled sample world, written by the command into a fresh directory: the starting point
// of most command tests, with the few ways they look into it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace kestrine_test
