// Particle emitters (portal ids 0x32xxxxxx): a fixed 176-byte description of one emitter.
// Bytes after the 176th are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// Holds one emitter as plain values and pairs each member with a name in fields(), the table that
// describes the stored record. The members carry no links between them, so nothing in the struct
// checks that a minimum is below its maximum or that an id resolves. A default-built emitter is
// all zeros and false apart from the vectors, which use their own defaults.
struct ParticleEmitter {
  // Sum of the stored widths, not sizeof: 24 bytes up to birthrate, 44 up to total_seconds, 88 up
  // to a, 148 up to start_scale, 172 up to is_parent_local, then 4 more.
  static constexpr std::size_t SIZE = 176;

  FileId id = 0;
  // Keeps its place in the record; dropping it would shift each later field by 4 bytes.
  std::uint32_t reserved = 0;
  std::uint32_t emitter_type = 0;
  std::uint32_t particle_type = 0;
  FileId gfx_obj_id = 0;
  FileId hw_gfx_obj_id = 0;
  double birthrate = 0;
  std::uint32_t max_particles = 0;
  std::uint32_t initial_particles = 0;
  std::uint32_t total_particles = 0;
  // Stored at offset 44, which is not a multiple of 8, so the record cannot be copied straight
  // over the struct.
  double total_seconds = 0;
  double lifespan = 0;
  double lifespan_rand = 0;
  Vector3 offset_dir;
  float min_offset = 0;
  float max_offset = 0;
  Vector3 a;
  float min_a = 0;
  float max_a = 0;
  Vector3 b;
  float min_b = 0;
  float max_b = 0;
  Vector3 c;
  float min_c = 0;
  float max_c = 0;
  float start_scale = 0;
  float final_scale = 0;
  float scale_rand = 0;
  float start_trans = 0;
  float final_trans = 0;
  float trans_rand = 0;
  bool is_parent_local = false;  // stored as 4 bytes; any non-zero value is true

  // No field_contexts = false here, unlike the scene records: a 30-byte input ends inside
  // birthrate (bytes 24 to 31), and the error names that field.
  static constexpr std::string_view record_name = "ParticleEmitter";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using E = ParticleEmitter;
    // Entries follow stored order. Swapping two of equal width still compiles and still totals
    // 176, but exchanges their values.
    return std::tuple{field("id", &E::id),
                      field("reserved", &E::reserved),
                      field("emitter_type", &E::emitter_type),
                      field("particle_type", &E::particle_type),
                      field("gfx_obj_id", &E::gfx_obj_id),
                      field("hw_gfx_obj_id", &E::hw_gfx_obj_id),
                      field("birthrate", &E::birthrate),
                      field("max_particles", &E::max_particles),
                      field("initial_particles", &E::initial_particles),
                      field("total_particles", &E::total_particles),
                      field("total_seconds", &E::total_seconds),
                      field("lifespan", &E::lifespan),
                      field("lifespan_rand", &E::lifespan_rand),
                      field("offset_dir", &E::offset_dir),
                      field("min_offset", &E::min_offset),
                      field("max_offset", &E::max_offset),
                      field("a", &E::a),
                      field("min_a", &E::min_a),
                      field("max_a", &E::max_a),
                      field("b", &E::b),
                      field("min_b", &E::min_b),
                      field("max_b", &E::max_b),
                      field("c", &E::c),
                      field("min_c", &E::min_c),
                      field("max_c", &E::max_c),
                      field("start_scale", &E::start_scale),
                      field("final_scale", &E::final_scale),
                      field("scale_rand", &E::scale_rand),
                      field("start_trans", &E::start_trans),
                      field("final_trans", &E::final_trans),
                      field("trans_rand", &E::trans_rand),
                      field<Bool<std::uint32_t>>("is_parent_local", &E::is_parent_local)};
  }
  // A short input fails with the context of the first field it lacks.
  static kestrine_common::bin::BinResult<ParticleEmitter> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
