/*
 * Parses physics scripts and extracts the emitter ids named by their particle-creating hooks.
 */
#include "kestrine_dat/file_type/physics_script.hpp"

#include <cstring>

namespace kestrine_dat {

BinResult<PhysicsScript> PhysicsScript::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<PhysicsScript>(bytes);
}

std::vector<std::uint32_t> PhysicsScript::emitter_ids() const {
  std::vector<std::uint32_t> out;
  for (const auto& d : script_data) {
    // The id is the first four payload bytes, so shorter payloads are skipped; repeated ids are
    // kept in script order.
    if (d.hook.hook_type != CREATE_PARTICLE_HOOK || d.hook.payload.size() < 4) continue;
    std::uint32_t id = 0;
    std::memcpy(&id, d.hook.payload.data(), 4);
    out.push_back(id);
  }
  return out;
}

}  // namespace kestrine_dat
