// Physics scripts (portal ids 0x33xxxxxx): hooks fired at set times, such as the hooks of
// type 13 whose payload begins with the id of a particle emitter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/animation_hook.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct PhysicsScriptData {
  double start_time = 0;
  AnimationHook hook;

  static constexpr std::string_view record_name = "PhysicsScriptData";
  static constexpr bool field_contexts = false;  // a short read is plain end of data
  static constexpr auto fields() {
    return std::tuple{field("start_time", &PhysicsScriptData::start_time), field("hook", &PhysicsScriptData::hook)};
  }
};

struct PhysicsScript {
  // The hook type that starts a particle emitter; its payload begins with the emitter's id.
  static constexpr std::uint32_t CREATE_PARTICLE_HOOK = 13;

  FileId id = 0;
  std::vector<PhysicsScriptData> script_data;  // in file order

  static constexpr std::string_view record_name = "PhysicsScript";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &PhysicsScript::id),
                      field<U32CountList<>>("script_data", &PhysicsScript::script_data)};
  }
  // A hook error (an unknown hook type among them) fails the whole script.
  static BinResult<PhysicsScript> unpack(std::span<const std::uint8_t> bytes);

  // The particle emitters the script starts, in order.
  [[nodiscard]] std::vector<std::uint32_t> emitter_ids() const;
};

}  // namespace kestrine_dat
