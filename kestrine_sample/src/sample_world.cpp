/*
 * Fills one SampleWorld in memory and serialises it into two dat images. The add functions each
 * receive the same world and put packed records in its portal or cell map; the file builder then
 * feeds each map to its own writer. The first error ends either step, and no partial result is
 * returned.
 */
#include "kestrine_sample/sample_world.hpp"

#include <tuple>

#include "kestrine_dat/containers/dat_writer.hpp"
#include "parts.hpp"

namespace kestrine_sample {

using namespace kestrine_dat;

Result<SampleWorld> sample_world() {
  SampleWorld world;
  for (auto* add : {&add_core, &add_tables, &add_landblocks, &add_setup_model, &add_audio, &add_imaging,
                    &add_geometry, &add_catalogues, &add_world}) {
    if (auto r = add(world); !r) return std::unexpected(r.error());
  }
  return world;
}

Result<std::vector<std::pair<std::string, Bytes>>> sample_world_files() {
  auto world = sample_world();
  if (!world) return std::unexpected(world.error());
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& [files, dataset, name] :
       {std::tuple{&world->portal, DatHeader::DATASET_PORTAL, "portal.dat"},
        std::tuple{&world->cell, DatHeader::DATASET_CELL, "cell.dat"}}) {
    DatWriter w(DatWriterOptions{.block_size = 1024, .dataset = dataset});
    // The map iterates by ascending id, so insertion order in the add functions doesn't affect the
    // order here.
    for (const auto& [id, f] : *files) {
      if (auto r = w.add_file(id, f.data, f.compress); !r) return std::unexpected(r.error());
    }
    auto bytes = w.to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    out.emplace_back(name, std::move(*bytes));
  }
  return out;
}

}  // namespace kestrine_sample
