// The sample world's start-up rule tables: small but well-formed, so that a boot archive has
// all five to keep.
#include "kestrine_common/binio.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/well_known_ids.hpp"
#include "registry.hpp"

namespace kestrine_cli {
namespace {

namespace bin = kestrine_common::bin;
namespace ids = kestrine_dat::well_known_ids;

// A hash-table header: u16 entry count, u16 bucket count.
void hash_header(bin::Writer& w, std::uint16_t count) {
  w.u16(count);
  w.u16(count == 0 ? 0 : 16);
}

Result<void> put(bin::Writer& w, const std::string& s) {
  auto r = bin::PStr::write(w, s);
  if (!r) return std::unexpected(DatError(r.error()));
  return {};
}

Result<Bytes> char_gen() {
  bin::Writer w;
  w.u32(ids::CHAR_GEN);
  w.u32(0);  // reserved
  w.u8(1);   // one starter area
  if (auto r = bin::DotNetStr::write(w, "Kestrel Landing"); !r) return std::unexpected(DatError(r.error()));
  w.u8(1);  // one arrival point, in the sample landblock's first cell
  w.u32(0xA9B40100);
  kestrine_dat::Frame arrival{{12.0f, 8.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  if (auto r = bin::write(w, arrival); !r) return std::unexpected(DatError(r.error()));
  w.u8(0);  // reserved
  w.u8(0);  // no heritage groups
  return std::move(w).take();
}

Result<Bytes> chat_pose_table() {
  bin::Writer w;
  w.u32(ids::CHAT_POSE_TABLE);
  hash_header(w, 1);
  if (auto r = put(w, "*wave*"); !r) return std::unexpected(r.error());
  if (auto r = put(w, "Wave"); !r) return std::unexpected(r.error());
  hash_header(w, 1);
  for (const char* s : {"Wave", "You wave.", "waves."}) {
    if (auto r = put(w, s); !r) return std::unexpected(r.error());
  }
  return std::move(w).take();
}

Bytes skill_table() {
  bin::Writer w;
  w.u32(ids::SKILL_TABLE);
  hash_header(w, 0);
  return std::move(w).take();
}

Bytes spell_table() {
  bin::Writer w;
  w.u32(ids::SPELL_TABLE);
  hash_header(w, 0);  // spells
  hash_header(w, 0);  // spell sets
  return std::move(w).take();
}

Bytes xp_table() {
  bin::Writer w;
  w.u32(ids::XP_TABLE);
  // Highest indices: one rank of each kind beyond 0, two character levels beyond 1.
  for (std::int32_t n : {1, 1, 1, 1}) w.i32(n);
  w.u32(2);
  for (std::uint32_t v : {0u, 110u}) w.u32(v);   // attributes
  for (std::uint32_t v : {0u, 88u}) w.u32(v);    // vitals
  for (std::uint32_t v : {0u, 50u}) w.u32(v);    // trained skills
  for (std::uint32_t v : {0u, 35u}) w.u32(v);    // specialised skills
  for (std::uint64_t v : {0ull, 0ull, 1000ull}) w.u64(v);  // character levels
  for (std::uint32_t v : {0u, 0u, 1u}) w.u32(v);           // skill credits per level
  return std::move(w).take();
}

KESTRINE_REGISTER(register_sample(SampleContribution{"10-tables", [](SampleWorld& world) -> Result<void> {
  auto cg = char_gen();
  if (!cg) return std::unexpected(cg.error());
  auto cp = chat_pose_table();
  if (!cp) return std::unexpected(cp.error());
  world.portal[ids::CHAR_GEN] = SampleFile{std::move(*cg), true};
  world.portal[ids::CHAT_POSE_TABLE] = SampleFile{std::move(*cp), false};
  world.portal[ids::SKILL_TABLE] = SampleFile{skill_table(), false};
  world.portal[ids::SPELL_TABLE] = SampleFile{spell_table(), false};
  world.portal[ids::XP_TABLE] = SampleFile{xp_table(), false};
  return {};
}}));

}  // namespace
}  // namespace kestrine_cli
