// pack: a KSA archive of the entries the sources hold.
//
// Packing is a small pipeline so that selection and rewriting can be plugged in:
//   1. the entries of the layered resolver (each key once, with the metadata a lookup
//      chooses, so a pruned entry is packed only when no source holds it complete);
//   2. selectors narrow or extend that list (a namespace, a keep manifest, dependencies);
//   3. each entry is read through the resolver, and transforms may rewrite its bytes or its
//      pruned flag (pruning) or drop it;
//   4. it is streamed into a KsaStreamWriter writing a temporary file beside OUT, which
//      replaces OUT only when the archive is complete.
// With several jobs, worker threads do steps 3 and the compression of each entry, and this
// thread writes the prepared entries in list order, so the archive is the same byte for byte
// whatever the number of jobs.
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "command.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "output.hpp"
#include "pack.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

struct PackRequest {
  std::filesystem::path out;
  bool compress = true;
  unsigned jobs = 1;
  std::vector<PackSelector> selectors;
  std::vector<PackTransform> transforms;
};

struct PackSummary {
  std::uint64_t entries = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t file_bytes = 0;
};

// The content type code stored with each entry: its DatFileType value, 0 when it has none.
std::uint32_t type_id_for(std::string_view ns, std::uint32_t id) {
  auto t = classify(ns, id);
  return t ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*t)) : 0;
}

// A part of a manifest that a user expects to find in the archive.
struct ManifestGroup {
  std::string name;
  StripperManifest rules;
};

std::string describe_rule(const ManifestRule& rule) {
  std::vector<std::string> parts;
  if (rule.namespace_) parts.push_back(*rule.namespace_);
  if (rule.file_id) parts.push_back(fmt::format("0x{:08X}", *rule.file_id));
  if (rule.file_type) parts.push_back(std::string(to_string(*rule.file_type)));
  return parts.empty() ? std::string("any entry") : fmt::format("{}", fmt::join(parts, " "));
}

// Boot: each start-up table, and the landblocks around the spawn as one group. Other
// manifests: the whole manifest as one group.
std::vector<ManifestGroup> manifest_groups(const StripperManifest& m, bool boot, std::uint32_t spawn) {
  std::vector<ManifestGroup> out;
  if (!boot) {
    out.push_back({"any entry", m});
    return out;
  }
  ManifestGroup landblocks{fmt::format("eor/cell 0x{:04X}FFFF and the landblocks around it", spawn), {}};
  for (const auto& rule : m.rules) {
    if (rule.namespace_ == EOR_CELL_NAMESPACE) {
      landblocks.rules.rules.push_back(rule);
    } else {
      out.push_back({describe_rule(rule), StripperManifest{{rule}}});
    }
  }
  if (!landblocks.rules.rules.empty()) out.push_back(std::move(landblocks));
  return out;
}

// The groups that keep none of the entries.
std::vector<std::string> empty_groups(const std::vector<ManifestGroup>& groups,
                                      const std::vector<ResourceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    const bool kept = std::any_of(entries.begin(), entries.end(), [&](const ResourceEntry& e) {
      return g.rules.should_keep_entry(e.ns, e.metadata.file_id, classify(e.ns, e.metadata.file_id));
    });
    if (!kept) out.push_back(g.name);
  }
  return out;
}

// Where each entry's bytes come from: what a DAT database answers comes from one sequential
// pass over it, in list order (so those reads must happen in list order); the rest through
// the resolver.
class EntryFetcher {
 public:
  EntryFetcher(const std::vector<ResourceEntry>& entries, const ResourceSource& sources)
      : entries_(entries), sources_(sources), dat_of_(entries.size(), nullptr) {
    std::map<const DatDatabase*, std::vector<std::uint32_t>> dat_ids;
    if (const auto* layered = dynamic_cast<const LayeredResourceResolver*>(&sources)) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto chosen = layered->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
        if ((dat_of_[i] = chosen ? dynamic_cast<const DatDatabase*>(chosen->first) : nullptr) != nullptr) {
          dat_ids[dat_of_[i]].push_back(entries[i].metadata.file_id);
        }
      }
    }
    for (auto& [dat, ids] : dat_ids) dat_readers_.emplace(dat, dat->read_files(std::move(ids)));
  }
  // Whether entry i must be fetched in list order with the other ordered ones.
  [[nodiscard]] bool ordered(std::size_t i) const { return dat_of_[i] != nullptr; }
  Result<Bytes> fetch(std::size_t i) {
    const auto& e = entries_[i];
    if (dat_of_[i] == nullptr) return sources_.get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
    auto f = dat_readers_.at(dat_of_[i]).next();
    if (!f->data) return std::unexpected(f->data.error());
    return Bytes(f->data->begin(), f->data->end());
  }

 private:
  const std::vector<ResourceEntry>& entries_;
  const ResourceSource& sources_;
  std::vector<const DatDatabase*> dat_of_;
  std::map<const DatDatabase*, DatBulkReader> dat_readers_;
};

// Runs the transforms over one entry's bytes; nothing when a transform drops it.
Result<std::optional<PackItem>> read_item(const ResourceEntry& e, Result<Bytes> bytes, const PackRequest& req,
                                          const ResourceSource& sources) {
  if (!bytes) return std::unexpected(bytes.error());
  PackItem item{e.ns, e.metadata.file_id, type_id_for(e.ns, e.metadata.file_id), std::move(*bytes),
                e.metadata.is_pruned};
  for (const auto& transform : req.transforms) {
    auto kept = transform(item, sources);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::nullopt;
  }
  return item;
}

// What a worker hands to the writing thread for one entry.
struct Prepared {
  Result<std::optional<PackItem>> item = std::nullopt;  // bytes moved into `entry`
  KsaPreparedEntry entry;
};

// Workers claim entries in list order, read, transform and compress them into a window of
// slots; the calling thread takes the slots in order and hands each to `write`. The window
// bounds the memory held to a few entries per job. The first failure in list order ends the
// run, as it would with one job.
Result<void> prepare_in_parallel(const std::vector<ResourceEntry>& entries, EntryFetcher& fetcher,
                                 const PackRequest& req, const ResourceSource& sources,
                                 const std::function<Result<void>(std::optional<PackItem>, const KsaPreparedEntry&)>& write) {
  const std::size_t n = entries.size();
  const std::size_t window = std::size_t{req.jobs} * 4;
  std::vector<std::optional<Prepared>> slots(window);
  std::mutex mu;
  std::condition_variable slot_filled, slot_freed;
  std::size_t next = 0;     // the next entry a worker claims
  std::size_t taken = 0;    // entries the writing thread has taken
  bool stop = false;

  auto work = [&](KsaEntryCompressor& compressor, std::size_t i, std::optional<Result<Bytes>> fetched) {
    Prepared p;
    try {
      p.item = read_item(entries[i], fetched ? std::move(*fetched) : fetcher.fetch(i), req, sources);
      if (p.item && *p.item) p.entry = compressor.prepare(std::move((*p.item)->bytes), req.compress);
    } catch (const std::exception& ex) {
      p.item = std::unexpected(DatError(DatError::Other{fmt::format("{} 0x{:08X}: {}", entries[i].ns,
                                                                    entries[i].metadata.file_id, ex.what())}));
    }
    return p;
  };
  auto worker = [&] {
    KsaEntryCompressor compressor;
    std::unique_lock lock(mu);
    for (;;) {
      slot_freed.wait(lock, [&] { return stop || next >= n || next < taken + window; });
      if (stop || next >= n) return;
      const std::size_t i = next++;
      // Ordered reads happen under the lock, so in the order entries are claimed.
      std::optional<Result<Bytes>> fetched;
      if (fetcher.ordered(i)) fetched = fetcher.fetch(i);
      lock.unlock();
      Prepared p = work(compressor, i, std::move(fetched));
      lock.lock();
      slots[i % window] = std::move(p);
      slot_filled.notify_all();
    }
  };
  std::vector<std::thread> threads;
  struct Join {
    std::vector<std::thread>& threads;
    std::mutex& mu;
    bool& stop;
    std::condition_variable& cv;
    ~Join() {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      cv.notify_all();
      for (auto& t : threads) t.join();
    }
  } join{threads, mu, stop, slot_freed};
  for (unsigned t = 0; t < req.jobs; ++t) threads.emplace_back(worker);

  for (std::size_t i = 0; i < n; ++i) {
    Prepared p;
    {
      std::unique_lock lock(mu);
      slot_filled.wait(lock, [&] { return slots[i % window].has_value(); });
      p = std::move(*slots[i % window]);
      slots[i % window].reset();
      taken = i + 1;
    }
    slot_freed.notify_all();
    if (!p.item) return std::unexpected(p.item.error());
    if (auto r = write(std::move(*p.item), p.entry); !r) return r;
  }
  return {};
}

Result<PackSummary> run_pack(const PackRequest& req, const ResourceSource& sources) {
  auto entries = sources.list_entries();
  for (const auto& select : req.selectors) {
    auto chosen = select(std::move(entries), sources);
    if (!chosen) return std::unexpected(chosen.error());
    entries = std::move(*chosen);
  }

  // Written beside OUT and renamed over it once complete; removed on failure and on Ctrl-C.
  TempOutput temp(req.out);
  const auto& tmp = temp.path();
  auto writer = KsaStreamWriter::create(tmp, KsaWriterOptions{.compress = req.compress, .warning_sink = {}});
  if (!writer) {
    // Named after OUT: the temporary file lives in its directory.
    if (const auto* io = writer.error().get<DatError::Io>()) {
      return std::unexpected(DatError(DatError::PathError{req.out, io->error}));
    }
    return std::unexpected(writer.error());
  }

  EntryFetcher fetcher(entries, sources);
  PackSummary summary;
  Progress progress("pack", entries.size());
  if (req.jobs <= 1) {
    // One job: the writer compresses each entry with its own context, with no copy.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto item = read_item(entries[i], fetcher.fetch(i), req, sources);
      if (!item) return std::unexpected(item.error());
      progress.add();
      if (!*item) continue;
      const PackItem& it = **item;
      if (auto r = writer->write_entry(it.ns, it.file_id, it.type_id, it.bytes, it.pruned); !r) {
        return std::unexpected(r.error());
      }
      ++summary.entries;
      summary.content_bytes += it.bytes.size();
    }
  } else {
    auto done = prepare_in_parallel(
        entries, fetcher, req, sources, [&](std::optional<PackItem> item, const KsaPreparedEntry& prepared) -> Result<void> {
          progress.add();
          if (!item) return {};
          if (auto r = writer->write_prepared(item->ns, item->file_id, item->type_id, prepared, item->pruned); !r) {
            return r;
          }
          ++summary.entries;
          summary.content_bytes += prepared.size;
          return {};
        });
    if (!done) return std::unexpected(done.error());
  }
  progress.finish();
  if (auto r = writer->finish(); !r) return std::unexpected(r.error());
  if (auto r = temp.commit(); !r) return std::unexpected(r.error());
  std::error_code ec;
  summary.file_bytes = std::filesystem::file_size(req.out, ec);
  return summary;
}

KESTRINE_REGISTER(register_command(Command{
    "pack", "Writes a KSA archive of every entry the sources hold (the one a lookup returns for each key)", 60,
    [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto no_compress = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *sources, "DAT databases, KSA archives and directories, first source first")
          ->required();
      sub.add_option("-o,--output", *out, "archive to write (replaced only once complete; never an input)")
          ->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_flag("--no-compress", *no_compress, "store every entry as is");
      auto jobs = std::make_shared<unsigned>(std::max(1u, std::thread::hardware_concurrency()));
      sub.add_option("--jobs", *jobs, "threads reading and compressing entries (default: all cores); the archive "
                                      "is the same whatever the number")
          ->check(CLI::Range(1u, 1024u));
      auto manifest = std::make_shared<std::optional<std::string>>();
      auto spawn = std::make_shared<std::optional<std::string>>();
      sub.add_option("--manifest", *manifest, "keep only what a manifest keeps: boot (start-up tables and the "
                                              "landblocks around --spawn) or logic-only (what game logic needs)")
          ->check(CLI::IsMember({"boot", "logic-only"}));
      sub.add_option("--spawn", *spawn, "spawn landblock for --manifest boot, 0xXXYY (x high byte, y low byte)");
      auto with_deps = std::make_shared<bool>(false);
      auto prune = std::make_shared<bool>(false);
      sub.add_flag("--with-deps", *with_deps, "add every file the kept models, surfaces and cells refer to");
      sub.add_flag("--prune", *prune, "store graphics objects, setup models and interior cells pruned");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict,
                   "fail instead of warning when a manifest keeps nothing of a group it names or --namespace "
                   "names nothing");
      sub.footer("A SOURCE may be a directory in the layout extract writes (DIR/NAMESPACE/XXXXXXXX.bin): extract, "
                 "edit, pack the directory, and the archive given before the databases serves the edited entries.");
      return [=]() -> int {
        if (*out == "-") {
          return usage("pack -o -: an archive's header is written last, so pack needs a seekable file; give a path");
        }
        if (auto clash = output_is_input(*out, *sources)) return fail_text(*clash);
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        if (*ns && !check_namespace(*srcs, **ns) && *strict) {
          return fail_text(fmt::format("--namespace {}: no source holds it (--strict)", **ns));
        }
        PackRequest req;
        req.out = *out;
        req.compress = !*no_compress;
        req.jobs = *jobs;
        if (*ns) {
          if (auto valid = ResourceNamespace::from_label(**ns); !valid) return fail(valid.error());
          req.selectors.push_back(
              [label = **ns](std::vector<ResourceEntry> entries, const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
                std::erase_if(entries, [&](const ResourceEntry& e) { return e.ns != label; });
                return entries;
              });
        }
        std::optional<StripperManifest> chosen_manifest;
        std::uint32_t spawn_landblock = 0;
        if (*manifest == "boot") {
          if (!*spawn) return usage("--manifest boot needs --spawn 0xXXYY");
          auto landblock = parse_id(**spawn);
          if (!landblock || *landblock > 0xFFFF) {
            return usage(fmt::format("--spawn {}: a landblock is 0xXXYY (x high byte, y low byte), up to 0xFFFF",
                                     **spawn));
          }
          chosen_manifest = StripperManifest::boot(*landblock);
          spawn_landblock = *landblock;
        } else if (*manifest == "logic-only") {
          chosen_manifest = StripperManifest::logic_only();
        } else if (*spawn) {
          return usage("--spawn is for --manifest boot");
        }
        if (chosen_manifest) {
          auto entries = srcs->resolver->list_entries();
          if (*ns) std::erase_if(entries, [&](const ResourceEntry& e) { return e.ns != **ns; });
          const auto groups = manifest_groups(*chosen_manifest, *manifest == "boot", spawn_landblock);
          if (auto missing = empty_groups(groups, entries); !missing.empty()) {
            const auto text = fmt::format("the {} manifest keeps nothing of {} (no source holds {})", **manifest,
                                          fmt::join(missing, ", "), missing.size() == 1 ? "it" : "them");
            if (*strict) return fail_text(text + "; without --strict this is a warning");
            fmt::print(stderr, "warning: {}; --strict makes this an error\n", text);
          }
          req.selectors.push_back(manifest_selector(std::move(*chosen_manifest)));
        }
        if (*with_deps) req.selectors.push_back(dependency_selector());
        if (*prune) req.transforms.push_back(prune_transform());
        auto summary = run_pack(req, *srcs->resolver);
        if (!summary) return fail(summary.error());
        fmt::print(stderr, "packed {} entries ({} bytes of content) into {} ({} bytes)\n", summary->entries,
                   summary->content_bytes, *out, summary->file_bytes);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
