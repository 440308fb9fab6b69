// Rule-table parsing speed: a generated spell table of 6,000 spells and a character-generation
// table of 20 heritages, in MB/s of input, against a memcpy of the same bytes into a new buffer.

#include "bench_support.hpp"
#include "kestrine_dat/file_type/char_gen.hpp"
#include "kestrine_dat/file_type/spell_table.hpp"

namespace {

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;

bin::Bytes spell_table_bytes() {
  SpellTable t{SpellTable::FILE_ID, {}, {}};
  for (std::uint32_t id = 1; id <= 6000; ++id) {
    SpellBase s;
    s.name = fmt::format("Generated Spell {} of the {} School", id, id % 6);
    s.description = fmt::format("Raises the target's attribute number {} by {} points for a while.", id % 9, id % 50);
    // Splits the 6,000 spells evenly into three groups of 2,000: type 1 with enchantment extras,
    // type 7 with portal extras, and type 2 with the extras left at their default. The parser
    // therefore meets records of different layouts.
    s.meta_spell_type = id % 3 == 0 ? 1 : (id % 3 == 1 ? 7 : 2);
    if (s.meta_spell_type == 1) s.extras = SpellExtras::Enchantment{1800.0, 0.5f, 0.25f};
    if (s.meta_spell_type == 7) s.extras = SpellExtras::PortalSummon{60.0};
    // The key depends on the final name and description, so both must be set before this point.
    const auto key = spellbase_string_hash(s.name) + spellbase_string_hash(s.description);
    // Each stored value is the key plus a number from 1 to 60. For spell 59 the five numbers are
    // 60, 1, 2, 3 and 4, as the remainder wraps to 0 after 59.
    for (std::uint32_t i = 0; i < 5; ++i) s.raw_components[i] = key + 1 + (id + i) % 60;
    s.display_order = id;
    t.spells.emplace(id, std::move(s));
  }
  for (std::uint32_t set = 0; set < 100; ++set) {
    SpellSet ss;
    // Four tiers for each of 100 sets add 400 short id lists to the table.
    for (std::uint32_t tier = 1; tier <= 4; ++tier) ss.tiers[tier] = SpellSetTiers{3, {set, set + 1, set + 2}};
    t.spell_sets.emplace(set, std::move(ss));
  }
  return *bin::pack(t);
}

ObjDesc obj_desc(std::uint32_t seed) {
  ObjDesc d;
  d.palette_id = 0x0400007E;
  // The seed shifts one id in each of the three lists and leaves the rest fixed, so descriptions
  // differ in content but have the same number of entries.
  d.subpalettes = {SubPalette{0x04001000u + seed, 8, 2048}, SubPalette{0x04020003u, 24, 32}};
  d.texture_changes = {TextureChange{1, 0x05000100u + seed, 0x05012345u}, TextureChange{2, 0x05000200u, 0x05000300u}};
  d.anim_part_changes = {AnimPartChange{3, 0x01000001u + seed}};
  return d;
}

bin::Bytes char_gen_bytes() {
  CharGen c;
  c.id = CharGen::FILE_ID;
  for (int i = 0; i < 5; ++i) {
    c.starter_areas.push_back(StarterArea{fmt::format("Town {}", i), {Position{0xA9B40100u + i, Frame{}}}});
  }
  for (std::uint32_t h = 1; h <= 20; ++h) {
    HeritageGroup g;
    g.name = fmt::format("Heritage {}", h);
    g.primary_start_areas = {0, 1};
    g.skills = {HeritageSkill{6, 10, 20}, HeritageSkill{7, 6, 10}};
    for (int t = 0; t < 4; ++t) g.templates.push_back(CharacterTemplate{"Template", 1, 2, 10, 10, 10, 10, 10, 10, {6, 7}, {21}});
    for (std::int32_t sex = 1; sex <= 2; ++sex) {
      CharacterGenGender x;
      x.name = sex == 1 ? "Male" : "Female";
      // Each gender holds 61 object descriptions: this one, plus five for each of the 12 passes
      // below (one hair, two eye, one nose, one mouth). Over 20 heritages with two genders that
      // makes 2,440, so nested records dominate the parse.
      x.base_obj_desc = obj_desc(h);
      for (std::uint32_t i = 0; i < 12; ++i) {
        x.hair_color_list.push_back(0x04000100u + i);
        // Only the first style of each list has the flag set.
        x.hair_style_list.push_back(HairStyle{0x06000001u + i, i == 0, 0, obj_desc(i)});
        x.eye_strip_list.push_back(EyeStrip{1, 2, obj_desc(i), obj_desc(i + 1)});
        x.nose_strip_list.push_back(FaceStrip{3, obj_desc(i)});
        x.mouth_strip_list.push_back(FaceStrip{4, obj_desc(i)});
        x.shirt_list.push_back(Gear{"Shirt", 0x10000001u + i, 5});
        x.clothing_color_list.push_back(i);
      }
      // Moved in only after the lists are filled, since x is empty or unspecified afterwards; the
      // same holds for g below.
      g.genders.emplace(sex, std::move(x));
    }
    c.heritage_groups.emplace(h, std::move(g));
  }
  return *bin::pack(c);
}

void bytes_processed(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  // kIsRate divides the total by the elapsed time, giving megabytes of 1,000,000 bytes per second.
  // The counter exists under this name because main reads it back with the same string.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * n) / 1e6, benchmark::Counter::kIsRate);
}

template <class T>
void BM_Parse(benchmark::State& state, bin::Bytes (*make)()) {
  // The input is generated once, before the timed loop, so building and packing it does not count.
  const auto bytes = make();
  for (auto _ : state) {
    auto rec = bin::unpack<T>(bytes);
    if (!rec) state.SkipWithError(rec.error().to_string().c_str());
    benchmark::DoNotOptimize(&*rec);
  }
  // A plain counter, not a rate: main prints it as the size of the input.
  state.counters["bytes"] = static_cast<double>(bytes.size());
  bytes_processed(state, bytes.size());
}
// The record type cannot be deduced from the arguments, so these wrappers name it and also give
// the benchmarks the plain names that main looks up.
void BM_ParseSpellTable(benchmark::State& state) { BM_Parse<SpellTable>(state, &spell_table_bytes); }
void BM_ParseCharGen(benchmark::State& state) { BM_Parse<CharGen>(state, &char_gen_bytes); }
BENCHMARK(BM_ParseSpellTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCharGen)->Unit(benchmark::kMillisecond);

// Baseline: copying the same bytes into a new buffer.
void BM_Memcpy(benchmark::State& state, bin::Bytes (*make)()) {
  // Builds the input again instead of sharing it with BM_Parse. The generators use no random
  // source, so both get the same bytes.
  const auto bytes = make();
  kestrine_bench::copy_into_new_buffer(state, bytes);
  bytes_processed(state, bytes.size());
}
BENCHMARK_CAPTURE(BM_Memcpy, spell_table, &spell_table_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, char_gen, &char_gen_bytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  fmt::print("\nRule-table parsing, one core:\n");
  // Pairs the capture name of each memcpy benchmark with the name of its parse benchmark; a new
  // table needs an entry here to appear in the summary.
  for (auto [name, parse] : {std::pair{"spell_table", "BM_ParseSpellTable"},
                             std::pair{"char_gen", "BM_ParseCharGen"}}) {
    const double rate = rep.counter(parse, "MB/s");
    const double copy = rep.counter(fmt::format("BM_Memcpy/{}", name), "MB/s");
    // The time comes back in seconds, hence the factor of 1e3 for milliseconds.
    fmt::print("  {} ({:.0f} bytes): {:.1f} MB/s, whole parse {:.3f} ms; memcpy of the same bytes {:.0f} MB/s; "
               "{:.4f} of the memcpy's rate\n",
               name, rep.counter(parse, "bytes"), rate, rep.find(parse) * 1e3, copy, copy > 0 ? rate / copy : 0.0);
  }
}
