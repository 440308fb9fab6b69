/*
 * Exercises reading and packing of spell tables: spells with type-dependent extras, encoded
 * component lists, padded strings and nested spell sets. Most tests start from the same sample
 * spells, pack them, then either read the bytes back or cut them at a computed offset and inspect
 * the error. Those offsets rest on the fixed size of what follows the extras and on spell 1 being
 * packed first, so a change to the sample or the layout shifts them.
 */
#include "kestrine_dat/file_type/spell_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "byte_builder.hpp"
#include "kestrine_dat/utils.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {

// The sum wraps modulo 2^32. Both strings feed the key, so changing either one makes the stored
// components decode to other values.
std::uint32_t key_of(std::string_view name, std::string_view description) {
  return spellbase_string_hash(name) + spellbase_string_hash(description);
}

SpellBase spell(std::string name, std::uint32_t meta_spell_type, SpellExtras::Any extras) {
  SpellBase s;
  s.name = std::move(name);
  s.description = "Increases the target's Strength by 10 points.";
  s.school = 4;
  s.meta_spell_type = meta_spell_type;
  s.extras = std::move(extras);
  // Name and description must be set before the key is taken. Components 1, 7 and 33 are stored
  // with the key added, while empty slots stay a plain 0 without it.
  const auto key = key_of(s.name, s.description);
  s.raw_components = {key + 1, key + 7, key + 33, 0, 0, 0, 0, 0};
  s.recovery_interval = 1.5;
  return s;
}

// Holds one spell for each shape of extras, plus a set whose tier 2 lists two spells. The
// short-read test cuts inside spell 1, which therefore has to keep the lowest key and its
// enchantment.
SpellTable sample_table() {
  SpellTable t{SpellTable::FILE_ID, {}, {}};
  t.spells[1] = spell("Strength Other I", 1, SpellExtras::Enchantment{1800.0, 0.5f, 0.25f});
  t.spells[2] = spell("Portal Sending", 7, SpellExtras::PortalSummon{120.0});
  t.spells[3] = spell("Bolt", 2, SpellExtras::None{});
  t.spell_sets[9] = SpellSet{{{1, SpellSetTiers{2, {1, 3}}}}};
  return t;
}

}  // namespace

TEST(SpellTable, EmptyTable) {
  const Bytes bytes = ByteBuilder().u32(0x0E00000E).u16(0).u16(0).u16(0).u16(0).bytes();
  auto t = bin::unpack<SpellTable>(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, SpellTable::FILE_ID);
  EXPECT_TRUE(t->spells.empty());
  EXPECT_TRUE(t->spell_sets.empty());
  EXPECT_EQ(*bin::pack(*t), bytes);
}

TEST(SpellTable, RoundTripAndSharedRecordChecks) {
  const auto bytes = kestrine_test::expect_stable_bytes(sample_table(), [](auto b) { return bin::unpack<SpellTable>(b); });
  kestrine_test::expect_record_checks<SpellTable>(bytes);
  // Packed alone, a spell starts at offset 0; in the table spell 1 starts at 12. Both are
  // multiples of 4, so its string padding is the same in either place.
  kestrine_test::expect_record_checks<SpellBase>(*bin::pack(sample_table().spells.at(1)));
  kestrine_test::expect_record_checks<SpellSet>(*bin::pack(sample_table().spell_sets.at(9)));
}

TEST(SpellTable, RoughLevels) {
  // The level follows from the first decoded component and is not a plain range: 110 gives 6 and
  // 112 gives 7, but 111 between them gives 0, as does 7.
  struct Case {
    std::uint32_t first;  // 0: every slot empty
    std::uint32_t level;
  } cases[] = {{1, 1}, {3, 3}, {5, 5}, {6, 6}, {110, 6}, {112, 7}, {192, 7}, {193, 8}, {111, 0}, {7, 0}, {0, 0}};
  for (const auto& c : cases) {
    SpellBase s;
    s.name = "Test Spell I";
    s.description = "Some words.";
    const auto k = key_of(s.name, s.description);
    // The leading 0 shows that empty slots are skipped: the component that decides the level sits
    // in the second slot, and decoding yields just the two filled ones.
    if (c.first != 0) s.raw_components = {0, c.first + k, 9 + k, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.rough_level(), c.level) << c.first;
    if (c.first != 0) {
      EXPECT_EQ(s.decrypt_components(), (std::vector<std::uint32_t>{c.first, 9}));
    }
  }
}

TEST(SpellTable, ExtrasFollowTheMetaSpellType) {
  // Types 1 and 12 carry a double and two floats, 8 + 4 + 4 = 16 bytes; type 7 carries one double;
  // types 2 and 0 carry nothing. The index is the position of the alternative in the variant.
  struct Case {
    std::uint32_t meta;
    std::size_t extra_bytes;
    std::size_t index;
  } cases[] = {{1, 16, 1}, {12, 16, 1}, {7, 8, 2}, {2, 0, 0}, {0, 0, 0}};
  // A spell without extras gives the baseline, so the size difference below is the extras alone;
  // name and description stay the same throughout.
  const auto base_size = bin::pack(spell("Bolt", 2, SpellExtras::None{}))->size();
  for (const auto& c : cases) {
    SpellExtras::Any extras = SpellExtras::None{};
    if (c.index == 1) extras = SpellExtras::Enchantment{10.0, 1.0f, 2.0f};
    if (c.index == 2) extras = SpellExtras::PortalSummon{5.0};
    auto bytes = bin::pack(spell("Bolt", c.meta, extras));
    ASSERT_TRUE(bytes) << c.meta;
    EXPECT_EQ(bytes->size(), base_size + c.extra_bytes) << c.meta;
    auto back = bin::unpack<SpellBase>(*bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->extras.index(), c.index) << c.meta;
  }
  // Extras of another shape than the type selects would not read back: refused.
  auto refused = bin::pack(spell("Bolt", 7, SpellExtras::None{}));
  // Packing has to fail here because the type alone tells a reader which extras to expect: 7 would
  // make it take the next 8 bytes as a portal lifetime.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("meta_spell_type 7"), std::string::npos);
}

TEST(SpellTable, AlignmentAfterObfuscatedStrings) {
  // "Ab": 2 + 2 bytes end on a multiple of 4, no padding; "Abc": 5 bytes, 3 skipped.
  for (const std::string name : {"Ab", "Abc", "Abcd", "Abcde"}) {
    ByteBuilder b;
    b.nibble_swapped(name);
    const auto name_end = b.size();
    b.align4();
    // The outer modulo turns a full step of 4 into 0: name_end 4 needs no padding, name_end 5
    // needs 3.
    EXPECT_EQ(b.size() - name_end, (4 - name_end % 4) % 4);
    b.nibble_swapped("D");
    b.align4();
    for (std::uint32_t v : {4u, 0x06001234u, 3u, 8u, 50u}) b.u32(v);
    // The 2 before id 77 is the spell type that selects no extras, so the eight component words
    // follow the id directly.
    b.f32(5.0f).f32(1.0f).u32(100).f32(1.0f).u32(1).f32(0.5f).u32(2).u32(77);
    for (int i = 0; i < 8; ++i) b.u32(0);
    // The 2.5 goes in as an 8-byte double, unlike the floats around it.
    b.u32(1).u32(2).u32(3).le(2.5).f32(0.5f).u32(9).u32(16).u32(4);
    auto s = bin::unpack<SpellBase>(b.bytes());
    ASSERT_TRUE(s) << name << ": " << s.error().to_string();
    EXPECT_EQ(s->name, name);
    EXPECT_EQ(s->description, "D");
    EXPECT_EQ(s->icon_id, 0x06001234u);
    EXPECT_EQ(s->meta_spell_id, 77u);
    EXPECT_EQ(s->recovery_interval, 2.5);
    EXPECT_EQ(s->mana_mod, 4u);
    EXPECT_EQ(*bin::pack(*s), b.bytes());
  }
}

TEST(SpellTable, ShortReadsNameTheirContextChain) {
  const auto table = *bin::pack(sample_table());
  const auto enchant = *bin::pack(sample_table().spells.at(1));
  // The spells hash header is 4 bytes after the id; spell 1's key follows.
  const std::size_t spell1 = 4 + 4 + 4;
  // After the extras come eight components, three words, a double, a float and three more words:
  // 32 + 12 + 8 + 4 + 12 = 68 bytes. Taking 68 and then 2 off the end of spell 1 lands inside its
  // last enchantment field.
  struct Case {
    std::size_t cut;
    std::vector<std::string> contexts;  // innermost first
  } cases[] = {
      {2, {"While parsing field 'id' in SpellTable"}},
      {spell1 + 1, {"While parsing field 'name' in SpellBase", "While parsing field 'spells' in SpellTable"}},
      // The enchantment's last field: 4 bytes of degrade_limit missing.
      {spell1 + enchant.size() - (8 * 4 + 3 * 4 + 8 + 4 + 3 * 4) - 2,
       {"While parsing field 'degrade_limit' in SpellExtras::Enchantment",
        "While parsing field 'extras' in SpellBase", "While parsing field 'spells' in SpellTable"}},
  };
  for (const auto& c : cases) {
    auto t = bin::unpack<SpellTable>(std::span(table.data(), c.cut));
    ASSERT_FALSE(t) << c.cut;
    const auto text = t.error().to_string();
    std::size_t at = 0;
    for (const auto& ctx : c.contexts) {
      // Each search starts at the previous hit, so the contexts must appear from the innermost
      // outwards, not just somewhere in the text.
      const auto found = text.find(ctx, at);
      ASSERT_NE(found, std::string::npos) << ctx << " in\n" << text;
      at = found;
    }
  }
}

TEST(SpellTable, UnreadableExtrasListEveryVariant) {
  auto bytes = *bin::pack(spell("Bolt", 1, SpellExtras::Enchantment{1.0, 2.0f, 3.0f}));
  // Cut inside the enchantment's degrade_limit.
  const std::size_t extras_end = bytes.size() - (8 * 4 + 3 * 4 + 8 + 4 + 3 * 4);
  auto s = bin::unpack<SpellBase>(std::span(bytes.data(), extras_end - 2));
  ASSERT_FALSE(s);
  const auto& e = s.error();
  EXPECT_EQ(e.kind(), bin::BinError::Kind::NoVariantMatch);
  ASSERT_EQ(e.contexts().size(), 1u);
  EXPECT_EQ(e.contexts()[0].field, "extras");
  EXPECT_EQ(e.contexts()[0].record, "SpellBase");
  // The context points at the spell's own declaration of the field.
  EXPECT_NE(e.contexts()[0].file.find("spell_table.hpp"), std::string::npos) << e.contexts()[0].file;
  // With type 1 the enchantment is attempted and runs out of data, while the other two are turned
  // down by their conditions. All three failures are kept in the order tried, so index 0 below is
  // the enchantment.
  ASSERT_EQ(e.variant_names(), (std::vector<std::string>{"Enchantment", "PortalSummon", "None"}));
  EXPECT_TRUE(e.variants()[0].is_eof());
  ASSERT_FALSE(e.variants()[0].contexts().empty());
  EXPECT_EQ(e.variants()[0].contexts()[0].field, "degrade_limit");
  EXPECT_EQ(e.variants()[0].contexts()[0].record, "SpellExtras::Enchantment");
  const auto text = e.to_string();
  for (const char* part :
       {"While parsing field 'degrade_limit' in SpellExtras::Enchantment", "`meta_spell_type == 7`",
        "`meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7`",
        "While parsing field 'extras' in SpellBase"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  // A portal summon cut short names its own field.
  auto portal = *bin::pack(spell("Bolt", 7, SpellExtras::PortalSummon{4.0}));
  // Dropping the 68 bytes after the extras and one more leaves 7 of the 8 bytes of the lifetime.
  auto p = bin::unpack<SpellBase>(std::span(portal.data(), portal.size() - (8 * 4 + 3 * 4 + 8 + 4 + 3 * 4) - 1));
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().to_string().find("While parsing field 'portal_lifetime' in SpellExtras::PortalSummon"),
            std::string::npos);
}

TEST(SpellTable, NegativeSpellCountIsOutOfRange) {
  // One tier with key 4 and a signed count of -1. The count must be rejected as a number, not
  // turned into a huge size.
  const Bytes set = ByteBuilder().u16(1).u16(1).u32(4).i32(-1).bytes();
  auto s = bin::unpack<SpellSet>(set);
  ASSERT_FALSE(s);
  const auto text = s.error().to_string();
  EXPECT_EQ(s.error().message(), "count -1 out of range of usize");
  EXPECT_NE(text.find("While parsing field 'tiers' in SpellSet"), std::string::npos) << text;
  // Only 2 of the count's 4 bytes are present, so this fails while reading the count itself.
  const Bytes tier_cut = ByteBuilder().u16(1).u16(1).u32(4).u16(0).bytes();
  auto t = bin::unpack<SpellSet>(tier_cut);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().to_string().find("While parsing field 'spell_count' in SpellSetTiers"), std::string::npos);
}

TEST(SpellTable, RepeatedKeysKeepTheLast) {
  ByteBuilder b;
  // In each map header the first 16-bit word is the number of entries: 1 followed by 0 still reads
  // one set.
  b.u32(SpellTable::FILE_ID).u16(0).u16(0).u16(1).u16(0);
  b.u32(5).u16(1).u16(1).u32(7).i32(1).u32(10);
  auto t = bin::unpack<SpellTable>(b.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(t->spell_sets.count(5), 1u);
  EXPECT_EQ(t->spell_sets.at(5).tiers.at(7).spells, (std::vector<std::uint32_t>{10}));
  ByteBuilder twice;
  // Key 5 comes twice, first with no tiers and then with one, so a tier count of 1 shows that the
  // later entry is kept. The id 1 also shows that reading accepts an id other than FILE_ID.
  twice.u32(1).u16(0).u16(0).u16(2).u16(2);
  twice.u32(5).u16(0).u16(0).u32(5).u16(1).u16(1).u32(3).i32(0);
  auto r = bin::unpack<SpellTable>(twice.bytes());
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->spell_sets.size(), 1u);
  EXPECT_EQ(r->spell_sets.at(5).tiers.size(), 1u);
}
