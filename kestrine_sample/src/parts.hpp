// The parts of the sample world, one source file each; sample_world.cpp runs them in order.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_sample/sample_world.hpp"

namespace kestrine_sample {

using kestrine_dat::DatError;

// Files that more than one part writes or names.
inline constexpr std::uint32_t kBox = 0x01000001;        // the box (geometry.cpp)
inline constexpr std::uint32_t kSmallPart = 0x01000002;  // the small part set on top of it
inline constexpr std::uint32_t kSetup = 0x02000001;      // the setup model of the two (setup_model.cpp)
inline constexpr std::uint32_t kSoundTable = 0x20000001;  // audio.cpp

// The record's bytes, from the library's writer.
template <class T>
Result<Bytes> packed(const T& record) {
  auto b = kestrine_common::bin::pack(record);
  if (!b) return std::unexpected(DatError(std::move(b.error())));
  return std::move(*b);
}
// Packs the record as file `id` of one of the world's databases (`world.portal` or
// `world.cell`), stored LRS-compressed when `compress`.
template <class T>
Result<void> put_record(std::map<std::uint32_t, SampleFile>& files, std::uint32_t id, const T& record,
                        bool compress = false) {
  auto b = packed(record);
  if (!b) return std::unexpected(std::move(b.error()));
  files[id] = SampleFile{std::move(*b), compress};
  return {};
}

Result<void> add_core(SampleWorld& w);
Result<void> add_tables(SampleWorld& w);
Result<void> add_landblocks(SampleWorld& w);
Result<void> add_setup_model(SampleWorld& w);
Result<void> add_audio(SampleWorld& w);
Result<void> add_imaging(SampleWorld& w);
Result<void> add_geometry(SampleWorld& w);
Result<void> add_catalogues(SampleWorld& w);
Result<void> add_world(SampleWorld& w);

}  // namespace kestrine_sample
