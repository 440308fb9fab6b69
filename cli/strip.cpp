// Stripping for `pack`: keep manifests, dependencies of kept models, pruning.
#include "kestrine_dat/file_type/mod.hpp"
#include "pack.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

PackSelector manifest_selector(StripperManifest manifest) {
  return [manifest = std::move(manifest)](std::vector<ResourceEntry> entries,
                                          const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
    std::erase_if(entries, [&](const ResourceEntry& e) {
      return !manifest.should_keep_entry(e.ns, e.metadata.file_id, classify(e.ns, e.metadata.file_id));
    });
    return entries;
  };
}

}  // namespace kestrine_cli
