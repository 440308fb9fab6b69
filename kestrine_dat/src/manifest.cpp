/*
 * Builds and applies the rules that say which dat entries are kept. An entry stays when at least
 * one rule matches, and a field left empty in a rule matches anything. boot and logic_only fill
 * the list; the should_keep functions search it.
 */
#include "kestrine_dat/manifest.hpp"

#include <algorithm>

#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

StripperManifest StripperManifest::boot(std::uint32_t spawn) {
  StripperManifest m;
  for (std::uint32_t id : well_known_ids::BOOT_TABLES) {
    m.rules.push_back(ManifestRule{std::string(EOR_PORTAL_NAMESPACE), id, std::nullopt});
  }
  // x is everything above the low byte: a spawn above 0xFFFF lies beyond the world's edge and
  // keeps no landblock, rather than wrapping round to others.
  const std::int64_t x = spawn >> 8;
  const std::int64_t y = spawn & 0xFF;
  // Visits the spawn's landblock and its eight neighbours. Signed arithmetic lets a neighbour at
  // -1 be seen as outside.
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const std::int64_t nx = x + dx;
      const std::int64_t ny = y + dy;
      if (nx < 0 || nx > 255 || ny < 0 || ny > 255) continue;  // no wrapping at the world's edge
      // For spawn 0xA9B4 the centre block has base 0xA9B40000, giving ids 0xA9B4FFFF and
      // 0xA9B4FFFE.
      const auto base = (static_cast<std::uint32_t>(nx) << 24) | (static_cast<std::uint32_t>(ny) << 16);
      m.rules.push_back(ManifestRule{std::string(EOR_CELL_NAMESPACE), base | 0xFFFF, std::nullopt});
      m.rules.push_back(ManifestRule{std::string(EOR_CELL_NAMESPACE), base | 0xFFFE, std::nullopt});
    }
  }
  return m;
}

StripperManifest StripperManifest::logic_only() {
  StripperManifest m;
  for (auto t : essential_types()) m.rules.push_back(ManifestRule{std::nullopt, std::nullopt, t});
  return m;
}

bool StripperManifest::should_keep(DatFileType type) const {
  return std::any_of(rules.begin(), rules.end(), [&](const ManifestRule& r) {
    // A rule that also names a file does not count, as it does not keep the whole type.
    return !r.namespace_ && !r.file_id && r.file_type == type;
  });
}

bool StripperManifest::should_keep_file(std::uint32_t file_id, DatFileType type) const {
  return std::any_of(rules.begin(), rules.end(), [&](const ManifestRule& r) {
    // No namespace is known here, so rules bound to one, such as those from boot, are passed over.
    return !r.namespace_ && (!r.file_id || *r.file_id == file_id) && (!r.file_type || *r.file_type == type);
  });
}

bool StripperManifest::should_keep_entry(std::string_view ns, std::uint32_t file_id, DatFileType type) const {
  // The explicit optional selects the other overload; passing type itself would call this function
  // again.
  return should_keep_entry(ns, file_id, std::optional<DatFileType>(type));
}

bool StripperManifest::should_keep_entry(std::string_view ns, std::uint32_t file_id,
                                         std::optional<DatFileType> type) const {
  return std::any_of(rules.begin(), rules.end(), [&](const ManifestRule& r) {
    return (!r.namespace_ || *r.namespace_ == ns) && (!r.file_id || *r.file_id == file_id) &&
           (!r.file_type || r.file_type == type);
  });
}

}  // namespace kestrine_dat
