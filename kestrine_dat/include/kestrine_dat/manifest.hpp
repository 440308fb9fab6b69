// Keep rules of stripped archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/file_type/mod.hpp"

namespace kestrine_dat {

// One keep rule; an absent part matches anything.
struct ManifestRule {
  std::optional<std::string> namespace_;
  std::optional<std::uint32_t> file_id;
  std::optional<DatFileType> file_type;
  friend bool operator==(const ManifestRule&, const ManifestRule&) = default;
};

class StripperManifest {
 public:
  // An entry is kept when at least one rule matches it.
  std::vector<ManifestRule> rules;

  // Start-up tables and the 3 x 3 landblocks around the spawn landblock (x high byte, y low).
  static StripperManifest boot(std::uint32_t spawn_landblock);
  // One rule per essential content type.
  static StripperManifest logic_only();

  // Some rule names exactly this type and nothing else.
  [[nodiscard]] bool should_keep(DatFileType type) const;
  // Some rule without a namespace matches the id and the type.
  [[nodiscard]] bool should_keep_file(std::uint32_t file_id, DatFileType type) const;
  // Some rule matches the namespace, the id and the type.
  [[nodiscard]] bool should_keep_entry(std::string_view ns, std::uint32_t file_id, DatFileType type) const;
  // The same for an entry that may have no content type: then only untyped rules match.
  [[nodiscard]] bool should_keep_entry(std::string_view ns, std::uint32_t file_id,
                                       std::optional<DatFileType> type) const;
};

}  // namespace kestrine_dat
