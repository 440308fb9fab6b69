/*
 * Parses a ParticleEmitter from a byte span, passing on the shared unpacker's result unchanged.
 */
#include "kestrine_dat/file_type/particle_emitter.hpp"

namespace kestrine_dat {

kestrine_common::bin::BinResult<ParticleEmitter> ParticleEmitter::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<ParticleEmitter>(bytes);
}

}  // namespace kestrine_dat
