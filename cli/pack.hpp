// The pieces of `pack`'s pipeline that selection and rewriting plug into.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrine_dat/manifest.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_cli {

using kestrine_dat::Bytes;
using kestrine_dat::ResourceEntry;
using kestrine_dat::ResourceSource;
using kestrine_dat::Result;

// One entry on its way into the archive.
struct PackItem {
  std::string ns;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  Bytes bytes;
  bool pruned = false;
};

// Narrows or extends the list of entries to pack; runs once, before anything is read.
using PackSelector =
    std::function<Result<std::vector<ResourceEntry>>(std::vector<ResourceEntry>, const ResourceSource& sources)>;
// Rewrites one entry before it is written; returning false drops it.
using PackTransform = std::function<Result<bool>(PackItem&, const ResourceSource& sources)>;

// Keeps the entries a manifest keeps (entries of no content type match only untyped rules).
PackSelector manifest_selector(kestrine_dat::StripperManifest manifest);
// Adds every entry the selected ones depend on that the sources hold.
PackSelector dependency_selector();
// Stores graphics objects, setup models and interior cells pruned, flagged as pruned.
PackTransform prune_transform();

}  // namespace kestrine_cli
