// Packing: a KSA archive of what a set of sources holds.
//
// Packing is a small pipeline so that selection and rewriting can be plugged in:
//   1. the entries of the sources (each key once, with the metadata a lookup chooses, so a
//      pruned entry is packed only when no source holds it complete);
//   2. selectors narrow or extend that list (a namespace, a keep manifest, dependencies);
//   3. each entry is read through the sources, and transforms may rewrite its bytes or its
//      pruned flag (pruning) or drop it;
//   4. it is streamed into a KsaStreamWriter.
// With workers, they do step 3 and the compression of each entry, and the calling thread
// writes the prepared entries in list order, so the archive is the same byte for byte whatever
// the number of workers. pack_to_file adds what a program writing a file by name wants: a
// temporary file renamed over the output once complete, outputs that are inputs refused, and
// worker threads run within the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/manifest.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

// One entry on its way into the archive.
struct PackItem {
  std::string ns;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;  // the content type code stored with the entry (0: none)
  Bytes bytes;
  bool pruned = false;
};

// Reports something a caller may want to see that does not stop the packing.
using PackWarningSink = std::function<void(std::string_view message)>;

// Narrows or extends the list of entries to pack; runs once, before anything is read.
using PackSelector =
    std::function<Result<std::vector<ResourceEntry>>(std::vector<ResourceEntry>, const ResourceSource& sources)>;
// Rewrites one entry before it is written; returning false drops it. May run on several
// worker threads at once.
using PackTransform = std::function<Result<bool>(PackItem&, const ResourceSource& sources)>;

// Keeps the entries of one namespace.
PackSelector namespace_selector(std::string label);
// Keeps the entries a manifest keeps (entries of no content type match only untyped rules).
PackSelector manifest_selector(StripperManifest manifest);
// Adds every entry the selected ones depend on that the sources hold.
PackSelector dependency_selector();
// Stores graphics objects, setup models and interior cells pruned, flagged as pruned. A record
// that does not parse is kept whole, and `warn` (which may be called from several threads at
// once) is told why.
PackTransform prune_transform(PackWarningSink warn = {});

// A group of a manifest that a user expects to find something of in the archive.
struct ManifestGroup {
  std::string name;
  StripperManifest rules;
};
// Boot: each start-up table, and the landblocks around the spawn as one group. Other
// manifests: the whole manifest as one group.
std::vector<ManifestGroup> manifest_groups(const StripperManifest& m, bool boot, std::uint32_t spawn);
// The names of the groups that keep none of the entries.
std::vector<std::string> empty_groups(const std::vector<ManifestGroup>& groups, const std::vector<ResourceEntry>& entries);

// Runs `work` on a thread of the caller's choosing and returns at once. The library owns no
// threads: a caller that wants several workers lends them through this, and joins its threads
// after pack_archive returns (pack_archive itself waits until every `work` has returned).
using PackWorkerLauncher = std::function<void(std::function<void()> work)>;

struct PackOptions {
  bool compress = true;  // zstd level 3, kept only when strictly smaller
  std::vector<PackSelector> selectors;
  std::vector<PackTransform> transforms;
  // Worker threads that read, transform and compress entries: with `workers` > 1 and a
  // launcher, that many are started through it; otherwise the calling thread does it all. The
  // archive is the same either way.
  unsigned workers = 1;
  PackWorkerLauncher launch_worker;
  // Called on the calling thread once per listed entry taken, kept or dropped.
  std::function<void()> on_entry;
  // The same moments, in the order of the list, with the entry and the bytes of content it adds
  // to the archive (0 when a selector or transform dropped it), for progress that counts bytes.
  std::function<void(const ResourceEntry& entry, std::uint64_t content_bytes)> on_entry_done;
  // Asked on the calling thread before each entry is written; true stops the run, which then
  // fails with Other "pack: cancelled".
  std::function<bool()> cancelled;
};

struct PackSummary {
  std::uint64_t entries = 0;        // entries written
  std::uint64_t content_bytes = 0;  // their content, uncompressed
};

// The entries pack_archive would pack, after the selectors.
Result<std::vector<ResourceEntry>> select_pack_entries(const ResourceSource& sources, const PackOptions& options);

// Writes the archive to `path` (created or truncated). On failure the file holds an
// incomplete archive; a caller that cares writes to a temporary path and renames it.
Result<PackSummary> pack_archive(const ResourceSource& sources, const std::filesystem::path& path,
                                 const PackOptions& options);
// The same over entries already selected (options.selectors are not run again).
Result<PackSummary> pack_entries(const ResourceSource& sources, const std::vector<ResourceEntry>& entries,
                                 const std::filesystem::path& path, const PackOptions& options);

// How pack_to_file treats its output.
struct PackFileOptions {
  // Files the output must not be (compared by device and inode): refused with Other "OUT: the
  // output is the input IN; write to another path" before anything is written.
  std::vector<std::filesystem::path> inputs;
  // Told the temporary file's path with `live` true before the file is created, and with
  // `live` false once it is renamed or removed: a program that removes it when a signal stops
  // the process registers it here.
  std::function<void(const std::filesystem::path& temp, bool live)> watch_temp;
  // When false, an existing `out` is replaced only when it holds the very archive written;
  // otherwise the run fails with Other "OUT exists and differs from the archive written;
  // --force replaces it" and `out` stays as it was.
  bool replace = true;
};

// Packs `entries` into a temporary file beside `out` (see TempFileBeside) and renames it over
// `out` once the archive is complete, so `out` holds either what it held or the whole archive;
// the temporary file is removed on every failure, a cancelled run included, and a failure to
// write it is a PathError naming `out`. With options.workers > 1 and no launch_worker, the call
// runs that many worker threads of its own, all joined before it returns.
Result<PackSummary> pack_to_file(const ResourceSource& sources, const std::vector<ResourceEntry>& entries,
                                 const std::filesystem::path& out, PackOptions options,
                                 const PackFileOptions& file = {});

}  // namespace kestrine_dat
