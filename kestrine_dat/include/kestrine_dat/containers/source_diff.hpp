// What changed between two sources (what a patch changed), by namespace and id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

enum class EntryChange : std::uint8_t { Added, Removed, Changed };
// "added", "removed" or "changed".
std::string_view to_string(EntryChange change);

struct EntryDifference {
  EntryChange change = EntryChange::Changed;
  std::string ns;
  std::uint32_t id = 0;
  std::optional<ResourceMetadata> a;  // absent for an added entry
  std::optional<ResourceMetadata> b;  // absent for a removed entry
  std::string why;                    // for a change: "pruned flag", "N -> M bytes" or "bytes"
};

struct SourceDiffOptions {
  std::optional<std::string> only_namespace;
  // `b` is a patch layered over `a`: what it does not hold is unchanged, so nothing is removed.
  bool overlay = false;
  // Threads comparing the bytes of entries both sources hold, the calling thread among them;
  // all are joined before diff_sources returns.
  unsigned workers = 1;
  // Called once per entry compared, one call at a time, with the number of entries there are
  // to compare in all.
  std::function<void(std::size_t to_compare)> on_compared;
  // Told the entry whose bytes could not be read, before diff_sources fails with that error.
  std::function<void(std::string_view ns, std::uint32_t id)> on_unreadable;
};

// The differences, in namespace then id order. An entry both sources hold has changed when its
// pruned flag or its bytes differ (sizes prove nothing: a DAT's directory size may be a stored
// size). The first entry, in that order, that cannot be read ends the comparison.
Result<std::vector<EntryDifference>> diff_sources(const ResourceSource& a, const ResourceSource& b,
                                                  const SourceDiffOptions& options = {});

}  // namespace kestrine_dat
