// Whole-container checks: every structural rule of a DAT database or a KSA archive, not only
// what lookups happen to reach, with every fault reported and the walk carried on past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

// One thing found wrong. Faults of an entry carry its namespace and id; faults of the
// container itself (header, directory nodes, index order, metadata) carry neither or only
// the id they concern.
struct VerifyFault {
  std::string ns;
  std::optional<std::uint32_t> file_id;
  std::string reason;
  friend bool operator==(const VerifyFault&, const VerifyFault&) = default;
};

struct VerifyReport {
  std::uint64_t entries = 0;        // entries whose content was checked
  std::uint64_t content_bytes = 0;  // bytes those entries yielded
  std::vector<VerifyFault> faults;  // in container order: structure first, then entries by key
  [[nodiscard]] bool ok() const { return faults.empty(); }
};

// Runs body(i) once for every i in [0, n). The calls are independent, so a caller may spread
// them over threads of its own; the default runs them in order on the calling thread. A check
// calls it once for each of its phases (for a DAT, the pass over its blocks' pointers, then
// its entries).
using VerifyForEach = std::function<void(std::size_t n, const std::function<void(std::size_t)>& body)>;

struct VerifyOptions {
  VerifyForEach for_each;
  // Called once per entry whose content has been checked, from the thread that checked it.
  std::function<void()> on_entry;
  // The same moments, with the entry's namespace, id and size in bytes (its content in an
  // archive, its directory size in a DAT database), for progress that counts bytes. Entries that
  // share another's blocks are reported with the entry they share them with.
  std::function<void(std::string_view ns, std::uint32_t file_id, std::uint64_t bytes)> on_checked;
  // DAT databases: every block's pointer is first read in one sequential pass, so that the
  // chains of uncompressed entries are followed in memory. Off, every block is read where it
  // lies; the report is the same either way.
  bool pointer_pass = true;
};

// Checks an open archive: every index record (namespace, order and uniqueness inside its
// span, flags, stored range inside the entry data and not overlapping another entry), the
// bytes after the index, and every entry's content (decompressed and checked against its
// size; a frame stored with a content checksum is checked against it by the decoder).
Result<VerifyReport> verify_archive(const KsaReader& reader, const VerifyOptions& options = {});

// Checks a DAT database file without trusting its directory: the header, every directory
// node reachable from the root (chains inside the file, entry counts, loops), ids stored
// twice, every entry's block chain, blocks shared between chains, and each LRS-compressed
// entry's stated size. `label` names the entries in faults (the database's namespace); when
// empty, the header's retail namespace is used. Only an unopenable file is an error.
Result<VerifyReport> verify_dat(const std::filesystem::path& path, std::string_view label = {},
                                const VerifyOptions& options = {});

}  // namespace kestrine_dat
