// Choosing entries of the sources, and what ls --long tells about each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "selection.hpp"
#include "sources.hpp"

namespace kestrine_cli {

// Entries of the sources, filtered by namespace, type and ids, in namespace then id order.
std::vector<kestrine_dat::ResourceEntry> selected_entries(const OpenedSources& srcs,
                                                          const std::optional<std::string>& ns,
                                                          const std::optional<TypeFilter>& type,
                                                          const IdSelection& ids = {});
std::vector<kestrine_dat::ResourceEntry> selected_entries(const OpenedSources& srcs,
                                                          const std::optional<std::string>& ns,
                                                          const std::optional<std::string>& type);

// How one source stores one entry.
struct StoredEntry {
  std::uint64_t stored_size = 0;   // bytes in the container
  std::uint64_t content_size = 0;  // bytes a read yields (an LRS entry: the size its header states)
  std::string compression;         // "none", "zstd" or "lrs"
  bool pruned = false;
};
// How a source stores each of its entries, by (namespace, id).
std::map<std::pair<std::string, std::uint32_t>, StoredEntry> stored_entries(const OpenedSource& s);

}  // namespace kestrine_cli
