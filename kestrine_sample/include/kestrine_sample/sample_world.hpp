// The sample world: a small portal database and cell database holding a file of every content
// kind, written with the library's own writers. The command's `sample-world`, the tests, the
// benchmarks and the fuzz targets' seeds all take it from here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrine_dat/error.hpp"

namespace kestrine_sample {

using kestrine_dat::Bytes;
using kestrine_dat::Result;

struct SampleFile {
  Bytes data;
  bool compress = false;  // stored LRS-compressed
};
// The sample world's files by id, for each database.
struct SampleWorld {
  std::map<std::uint32_t, SampleFile> portal;
  std::map<std::uint32_t, SampleFile> cell;
};

// Every file of the sample world.
Result<SampleWorld> sample_world();
// The sample world as its two databases, by file name: "portal.dat" then "cell.dat".
Result<std::vector<std::pair<std::string, Bytes>>> sample_world_files();

}  // namespace kestrine_sample
