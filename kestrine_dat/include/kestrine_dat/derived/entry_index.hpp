// What a viewer shows beside an entry's id, gathered once over a whole source: the names records
// give files (a record's own name, a data-id mapper's named enumeration values), and the files
// that refer to each file (the dependency walk's references turned round).
//
// Both read only the files of kinds that can name or refer, and stop at fixed limits on the
// files and bytes read and the items kept; a stop is deterministic (the first files in entry
// order up to the limit, whatever the number of workers) and is reported, never silent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/walk.hpp"

namespace kestrine_dat {

struct IndexLimits {
  std::uint64_t max_files = 4'000'000;      // files read
  std::uint64_t max_bytes = 4ull << 30;     // bytes of the files read
  std::uint64_t max_items = 16'000'000;     // names or references kept (12 bytes each for references)
  unsigned workers = 1;                     // threads reading (1 to 256), started and joined by the call
};

struct IndexStats {
  std::uint64_t files_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t items = 0;
  // Empty when every file that could contribute was read; otherwise which limit stopped the
  // index, and after how many of the candidate files.
  std::string stopped;
  [[nodiscard]] bool complete() const { return stopped.empty(); }
};

struct EntryName {
  std::string ns;  // the file named
  std::uint32_t id = 0;
  std::string name;
  std::string from_ns;  // the record that gives the name
  std::uint32_t from_id = 0;
  std::string how;  // "its name", "client enumeration 2", ...
};

// The keys of a listing, for the indexes below (they point into `entries`).
std::vector<ResourceKey> keys_of(std::span<const ResourceEntry> entries);

class EntryNames {
 public:
  // The names the records among `entries` give (the kinds whose row has `names`). Ids a record
  // names for another file are in reference_namespace() of the record's namespace.
  static Result<EntryNames> collect(const ResourceSource& source, std::span<const ResourceKey> entries,
                                    const IndexLimits& limits = {});

  // Every name, ordered by the file named, a file's own name before names others give it.
  [[nodiscard]] const std::vector<EntryName>& all() const { return names_; }
  // The names of one file (its own first), empty when none.
  [[nodiscard]] std::span<const EntryName> of(std::string_view ns, std::uint32_t id) const;
  // The name to show for a file: the first of of(), or null.
  [[nodiscard]] const EntryName* preferred(std::string_view ns, std::uint32_t id) const;
  [[nodiscard]] const IndexStats& stats() const { return stats_; }

 private:
  std::vector<EntryName> names_;
  IndexStats stats_;
};

class ReverseReferences {
 public:
  // Reads every entry whose kind refers to files and records each reference (the walk's
  // direct_references) the other way round.
  static Result<ReverseReferences> build(const ResourceSource& source, std::span<const ResourceKey> entries,
                                         const IndexLimits& limits = {});

  // The files that refer to (ns, id), each once, in namespace then id order.
  [[nodiscard]] std::vector<Dependency> referenced_by(std::string_view ns, std::uint32_t id) const;
  [[nodiscard]] const IndexStats& stats() const { return stats_; }
  // Bytes the index holds.
  [[nodiscard]] std::size_t memory_bytes() const;

 private:
  struct Edge {
    std::uint32_t to_id;
    std::uint32_t from_id;
    std::uint16_t to_ns;
    std::uint16_t from_ns;
  };
  std::vector<std::string> namespaces_;
  std::vector<Edge> edges_;  // by (to_ns, to_id, from_ns, from_id), each once
  IndexStats stats_;
  [[nodiscard]] std::optional<std::uint16_t> ns_index(std::string_view ns) const;
};

}  // namespace kestrine_dat
