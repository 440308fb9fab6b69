/*
 * Derives a spell's components and rough level from its stored fields, and checks its extras
 * before writing.
 */
#include "kestrine_dat/file_type/spell_table.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

std::vector<std::uint32_t> SpellBase::decrypt_components() const {
  return decrypt_spell_components(name, description, raw_components);
}

std::uint32_t SpellBase::rough_level() const {
  const auto components = decrypt_components();
  if (components.empty()) return 0;
  // The first decrypted component alone decides the level: 1 to 5 stand for themselves, while 110
  // gives 6 and 193 gives 8. No components, or an unlisted first one, give 0.
  switch (const auto c = components.front()) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return c;
    case 6:
    case 110:
      return 6;
    case 112:
    case 192:
      return 7;
    case 193:
      return 8;
    default:
      return 0;
  }
}

BinResult<void> SpellBase::check_write(const Writer& w) const {
  // The number is the position of the alternative within the extras variant, so reordering the
  // variant breaks this check.
  const std::size_t wanted = SpellExtras::is_enchantment(meta_spell_type)     ? 1
                             : SpellExtras::is_portal_summon(meta_spell_type) ? 2
                                                                              : 0;
  if (extras.index() != wanted) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), fmt::format("SpellBase '{}' has meta_spell_type {} but extras of another kind", name, meta_spell_type)));
  }
  return {};
}

}  // namespace kestrine_dat
