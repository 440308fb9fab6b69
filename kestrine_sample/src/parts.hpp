// The parts of the sample world, one source file each; sample_world.cpp runs them in order.
#pragma once

#include "kestrine_sample/sample_world.hpp"

namespace kestrine_sample {

using kestrine_dat::DatError;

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
