// The spell table (portal file 0x0E00000E): every spell with its texts, school, costs, timing and
// scrambled component list, and the spell sets that group spells into tiers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/hash_table.hpp"
#include "kestrine_dat/utils.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

using kestrine_common::bin::BinResult;
using kestrine_common::bin::Reader;
using kestrine_common::bin::Writer;

// The duration data of a spell, shaped by its meta spell type.
struct SpellExtras {
  // Meta spell types 1 and 12.
  struct Enchantment {
    double duration = 0;
    float degrade_modifier = 0;
    float degrade_limit = 0;

    static constexpr std::string_view record_name = "SpellExtras::Enchantment";
    static constexpr std::string_view variant_name = "Enchantment";
    static constexpr auto fields() {
      using kestrine_common::bin::field;
      // A double and two floats, 8 + 4 + 4 = 16 bytes, stored between meta_spell_id and
      // raw_components.
      return std::tuple{field("duration", &Enchantment::duration),
                        field("degrade_modifier", &Enchantment::degrade_modifier),
                        field("degrade_limit", &Enchantment::degrade_limit)};
    }
  };
  // Meta spell type 7.
  struct PortalSummon {
    double portal_lifetime = 0;

    static constexpr std::string_view record_name = "SpellExtras::PortalSummon";
    static constexpr std::string_view variant_name = "PortalSummon";
    static constexpr auto fields() {
      // One double, so this shape takes 8 bytes where an enchantment takes 16. Reading the wrong
      // shape would misplace raw_components and everything after it.
      return std::tuple{kestrine_common::bin::field("portal_lifetime", &PortalSummon::portal_lifetime)};
    }
  };
  // Every other meta spell type: no bytes.
  struct None {
    static constexpr std::string_view record_name = "SpellExtras::None";
    static constexpr std::string_view variant_name = "None";
    // The empty tuple consumes nothing, so for these spells raw_components follows meta_spell_id
    // directly.
    static constexpr auto fields() { return std::tuple{}; }
  };
  using Any = std::variant<None, Enchantment, PortalSummon>;

  // Gives true for 1 and 12, and false for 0 or 7. Both the Enchantment and the None alternative
  // in SpellBase::fields() call it, so a code added here moves from one shape to the other in one
  // step. The condition texts written beside the alternatives do not follow and need the same
  // edit.
  static constexpr bool is_enchantment(std::uint32_t meta_spell_type) {
    return meta_spell_type == 1 || meta_spell_type == 12;
  }
  // Must never accept a code that is_enchantment also accepts, or two alternatives of extras would
  // claim the same spell.
  static constexpr bool is_portal_summon(std::uint32_t meta_spell_type) { return meta_spell_type == 7; }
};

// One spell as stored. The components stay scrambled in the record, and decrypt_components() and
// rough_level() work out readable values from it on request.
struct SpellBase {
  std::string name;
  std::string description;
  std::uint32_t school = 0;
  FileId icon_id = 0;
  std::uint32_t category = 0;
  std::uint32_t bitfield = 0;  // 0x8: the spell targets its caster
  std::uint32_t base_mana = 0;
  float base_range_constant = 0;
  float base_range_mod = 0;
  std::uint32_t power = 0;
  float spell_economy_mod = 0;
  std::uint32_t formula_version = 0;
  float component_loss = 0;
  std::uint32_t meta_spell_type = 0;  // selects the shape of `extras`
  std::uint32_t meta_spell_id = 0;
  // Starts as None, the first type of the variant, which agrees with the default meta_spell_type
  // of 0. Code that changes meta_spell_type must also assign the matching shape, since check_write
  // refuses a mismatch.
  SpellExtras::Any extras;
  // Always eight slots, with no stored count. The braces zero them, so a new record starts with
  // every slot empty.
  std::array<std::uint32_t, 8> raw_components{};  // scrambled, as stored; 0 marks an empty slot
  std::uint32_t caster_effect = 0;
  std::uint32_t target_effect = 0;
  std::uint32_t fizzle_effect = 0;
  double recovery_interval = 0;
  float recovery_amount = 0;
  std::uint32_t display_order = 0;
  std::uint32_t non_component_target_type = 0;
  std::uint32_t mana_mod = 0;

  static constexpr std::string_view record_name = "SpellBase";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using E = SpellExtras;
    // The tuple order is the stored order. meta_spell_type has to come before extras, because the
    // conditions on extras look at the value already read into the record. Each of the two strings
    // needs its own align4(), as its length can leave the position off a 4-byte boundary.
    return std::tuple{
        field<NibbleSwappedString>("name", &SpellBase::name),
        align4(),
        field<NibbleSwappedString>("description", &SpellBase::description),
        align4(),
        field("school", &SpellBase::school),
        field("icon_id", &SpellBase::icon_id),
        field("category", &SpellBase::category),
        field("bitfield", &SpellBase::bitfield),
        field("base_mana", &SpellBase::base_mana),
        field("base_range_constant", &SpellBase::base_range_constant),
        field("base_range_mod", &SpellBase::base_range_mod),
        field("power", &SpellBase::power),
        field("spell_economy_mod", &SpellBase::spell_economy_mod),
        field("formula_version", &SpellBase::formula_version),
        field("component_loss", &SpellBase::component_loss),
        field("meta_spell_type", &SpellBase::meta_spell_type),
        field("meta_spell_id", &SpellBase::meta_spell_id),
        union_field("extras", &SpellBase::extras,
                    alt<E::Enchantment>([](const SpellBase& s) { return E::is_enchantment(s.meta_spell_type); },
                                        "meta_spell_type == 1 || meta_spell_type == 12"),
                    alt<E::PortalSummon>([](const SpellBase& s) { return E::is_portal_summon(s.meta_spell_type); },
                                         "meta_spell_type == 7"),
                    alt<E::None>(
                        [](const SpellBase& s) {
                          // The exact complement of the other two conditions, so one and only one
                          // alternative holds for any code: 12 selects Enchantment, 7 selects
                          // PortalSummon, and 5 ends up here. A further shape needs its own test
                          // excluded here too.
                          return !E::is_enchantment(s.meta_spell_type) && !E::is_portal_summon(s.meta_spell_type);
                        },
                        "meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7")),
        field("raw_components", &SpellBase::raw_components),
        field("caster_effect", &SpellBase::caster_effect),
        field("target_effect", &SpellBase::target_effect),
        field("fizzle_effect", &SpellBase::fizzle_effect),
        field("recovery_interval", &SpellBase::recovery_interval),
        field("recovery_amount", &SpellBase::recovery_amount),
        field("display_order", &SpellBase::display_order),
        field("non_component_target_type", &SpellBase::non_component_target_type),
        field("mana_mod", &SpellBase::mana_mod)};
  }
  // Values computed from the record and kept apart from fields(), so they take no part in the
  // stored layout.
  static constexpr auto derived() {
    using kestrine_common::bin::derived;
    return std::tuple{derived("components", [](const SpellBase& s) { return s.decrypt_components(); }),
                      derived("rough_level", [](const SpellBase& s) { return s.rough_level(); })};
  }
  // Extras of another shape than the meta spell type selects would not read back: refused.
  BinResult<void> check_write(const Writer& w) const;

  // The descrambled component ids, in slot order, empty slots dropped.
  std::vector<std::uint32_t> decrypt_components() const;
  // The spell's tier by its first component: 1 to 5 as themselves, 6 or 110 as 6, 112 or 192
  // as 7, 193 as 8; 0 otherwise or without components.
  std::uint32_t rough_level() const;
};

// One tier of a spell set: a signed count followed by that many 32-bit spell ids.
struct SpellSetTiers {
  std::int32_t spell_count = 0;
  std::vector<std::uint32_t> spells;

  static constexpr std::string_view record_name = "SpellSetTiers";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The count must come before the list, whose length is taken from it: a spell_count of 3 is
    // followed by three ids. Both entries name the same pair of members, which ties the count to
    // the size of spells. NegativeIsOutOfRange on both makes a negative count an error and not an
    // empty list.
    return std::tuple{
        count_of<NegativeIsOutOfRange>("spell_count", &SpellSetTiers::spell_count, &SpellSetTiers::spells),
        list_by<Auto, NegativeIsOutOfRange>("spells", &SpellSetTiers::spells, &SpellSetTiers::spell_count)};
  }
};

struct SpellSet {
  // Ordered by tier key, with each key held once.
  std::map<std::uint32_t, SpellSetTiers> tiers;

  static constexpr std::string_view record_name = "SpellSet";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<HashTable<>>("tiers", &SpellSet::tiers)};
  }
};

// The whole file: the id, then two hash tables back to back, spells before spell sets.
struct SpellTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::SPELL_TABLE;

  FileId id = 0;
  std::map<std::uint32_t, SpellBase> spells;
  std::map<std::uint32_t, SpellSet> spell_sets;

  static constexpr std::string_view record_name = "SpellTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // spell_sets has no stored offset of its own; its position is simply where spells ends. A
    // change to the layout of SpellBase therefore affects the reading of the sets as well.
    return std::tuple{field("id", &SpellTable::id), field<HashTable<>>("spells", &SpellTable::spells),
                      field<HashTable<>>("spell_sets", &SpellTable::spell_sets)};
  }
};

}  // namespace kestrine_dat
