/*
 * Reads and writes the keyed properties of a state, which need a MasterProperty to be decoded.
 * read_le lends it to the field reader through the master pointer of the state being read.
 */
#include "kestrine_dat/file_type/state_desc.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinResult;

BinResult<void> StateDesc::read_properties(bin::Reader& r, StateDesc& s) {
  auto n = ByteCountedTable::read_count(r);
  if (!n) return std::unexpected(std::move(n.error()));
  const MasterProperty none;
  // Without a lent master, an empty one stands in, so KeyedProperty::read still gets a valid
  // reference.
  const MasterProperty& master = s.master != nullptr ? *s.master : none;
  s.properties.clear();
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto key = r.u32();
    if (!key) return std::unexpected(std::move(key.error()));
    auto p = KeyedProperty::read(r, master);
    if (!p) return std::unexpected(std::move(p.error()));
    // The last property with a given key wins.
    s.properties.insert_or_assign(*key, std::move(*p));
  }
  return {};
}

BinResult<void> StateDesc::write_properties(bin::Writer& w, const StateDesc& s) {
  if (auto res = ByteCountedTable::write_count(w, s.properties.size()); !res) return res;
  for (const auto& [key, p] : s.properties) {
    w.u32(key);
    if (auto res = p.write(w); !res) return res;
  }
  return {};
}

BinResult<StateDesc> StateDesc::read_le(bin::Reader& r, const MasterProperty& master) {
  const auto start = r.pos();
  StateDesc out;
  out.master = &master;
  auto res = bin::read_fields(r, out);
  // Cleared on success and failure alike, so the returned state keeps no pointer to an object it
  // does not own.
  out.master = nullptr;
  if (!res) {
    // Rewinds so that a failed read consumes nothing.
    r.seek(start);
    return std::unexpected(std::move(res.error()));
  }
  return out;
}

}  // namespace kestrine_dat
