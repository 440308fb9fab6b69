// Packing: selection, rewriting and the ordered pipeline that streams entries into an archive.
#include "kestrine_dat/packing/pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/packing/output_file.hpp"
#include "kestrine_dat/walk.hpp"

namespace kestrine_dat {

namespace {

// The content type code stored with each entry: its DatFileType value, 0 when it has none.
std::uint32_t type_id_for(std::string_view ns, std::uint32_t id) {
  auto t = classify(ns, id);
  return t ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*t)) : 0;
}

std::string describe_rule(const ManifestRule& rule) {
  std::vector<std::string> parts;
  if (rule.namespace_) parts.push_back(*rule.namespace_);
  if (rule.file_id) parts.push_back(fmt::format("0x{:08X}", *rule.file_id));
  if (rule.file_type) parts.push_back(std::string(to_string(*rule.file_type)));
  return parts.empty() ? std::string("any entry") : fmt::format("{}", fmt::join(parts, " "));
}

// Where each entry's bytes come from: what a DAT database answers comes from one sequential
// pass over it, in list order (so those reads must happen in list order); the rest through
// the sources.
class EntryFetcher {
 public:
  EntryFetcher(const std::vector<ResourceEntry>& entries, const ResourceSource& sources)
      : entries_(entries), sources_(sources), dat_of_(entries.size(), nullptr) {
    std::map<const DatDatabase*, std::vector<std::uint32_t>> dat_ids;
    const auto* layered = dynamic_cast<const LayeredResourceResolver*>(&sources);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ResourceSource* chosen = &sources;
      if (layered != nullptr) {
        auto c = layered->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
        chosen = c ? c->first : nullptr;
      }
      if ((dat_of_[i] = dynamic_cast<const DatDatabase*>(chosen)) != nullptr) {
        dat_ids[dat_of_[i]].push_back(entries[i].metadata.file_id);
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
Result<std::optional<PackItem>> read_item(const ResourceEntry& e, Result<Bytes> bytes, const PackOptions& options,
                                          const ResourceSource& sources) {
  if (!bytes) return std::unexpected(bytes.error());
  PackItem item{e.ns, e.metadata.file_id, type_id_for(e.ns, e.metadata.file_id), std::move(*bytes),
                e.metadata.is_pruned};
  for (const auto& transform : options.transforms) {
    auto kept = transform(item, sources);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::nullopt;
  }
  return item;
}

DatError cancelled_error() { return DatError(DatError::Other{"pack: cancelled"}); }

// A failure that came as an exception (allocation, a thread's resources), as an error naming
// the entry.
DatError thrown_for(const ResourceEntry& e, const std::exception& ex) {
  return DatError(DatError::Other{fmt::format("{} 0x{:08X}: {}", e.ns, e.metadata.file_id, ex.what())});
}

// What a worker hands to the writing thread for one entry.
struct Prepared {
  Result<std::optional<PackItem>> item = std::nullopt;  // bytes moved into `entry`
  KsaPreparedEntry entry;
};

using WritePrepared = std::function<Result<void>(std::optional<PackItem>, const KsaPreparedEntry&)>;

// Workers claim entries in list order, read, transform and compress them into a window of
// slots; the calling thread takes the slots in order and hands each to `write`. The window
// bounds the memory held to a few entries per worker. The first failure in list order ends the
// run, as it would with one worker.
Result<void> prepare_in_parallel(const std::vector<ResourceEntry>& entries, EntryFetcher& fetcher,
                                 const PackOptions& options, const ResourceSource& sources,
                                 const WritePrepared& write) {
  const std::size_t n = entries.size();
  const std::size_t window = std::size_t{options.workers} * 4;
  std::vector<std::optional<Prepared>> slots(window);
  std::mutex mu;
  std::condition_variable slot_filled, slot_freed, worker_done;
  std::size_t next = 0;   // the next entry a worker claims
  std::size_t taken = 0;  // entries the writing thread has taken
  unsigned running = 0;   // workers started that have not returned
  bool stop = false;

  auto work = [&](KsaEntryCompressor& compressor, std::size_t i, std::optional<Result<Bytes>> fetched) {
    Prepared p;
    try {
      p.item = read_item(entries[i], fetched ? std::move(*fetched) : fetcher.fetch(i), options, sources);
      if (p.item && *p.item) p.entry = compressor.prepare(std::move((*p.item)->bytes), options.compress);
    } catch (const std::exception& ex) {
      p.item = std::unexpected(thrown_for(entries[i], ex));
    }
    return p;
  };
  auto worker = [&] {
    std::unique_lock lock(mu);
    try {
      KsaEntryCompressor compressor;
      for (;;) {
        slot_freed.wait(lock, [&] { return stop || next >= n || next < taken + window; });
        if (stop || next >= n) break;
        const std::size_t i = next++;
        // Ordered reads happen under the lock, so in the order entries are claimed.
        std::optional<Result<Bytes>> fetched;
        if (fetcher.ordered(i)) {
          try {
            fetched = fetcher.fetch(i);
          } catch (const std::exception& ex) {
            fetched = std::unexpected(thrown_for(entries[i], ex));
          }
        }
        lock.unlock();
        Prepared p = work(compressor, i, std::move(fetched));
        lock.lock();
        slots[i % window] = std::move(p);
        slot_filled.notify_all();
      }
    } catch (...) {
      // Only allocation can throw here; the entries this worker did not finish are taken by
      // the others, and the writing thread fails if none is left.
      if (!lock.owns_lock()) lock.lock();
    }
    --running;
    worker_done.notify_all();  // under the lock: the waiting thread may return at once after
  };

  // Every return below waits for the workers first: they use this frame.
  struct Drain {
    std::mutex& mu;
    bool& stop;
    unsigned& running;
    std::condition_variable& freed;
    std::condition_variable& done;
    ~Drain() {
      std::unique_lock lock(mu);
      stop = true;
      freed.notify_all();
      done.wait(lock, [&] { return running == 0; });
    }
  } drain{mu, stop, running, slot_freed, worker_done};
  for (unsigned t = 0; t < options.workers; ++t) {
    {
      std::lock_guard lock(mu);
      ++running;
    }
    try {
      options.launch_worker(worker);
    } catch (...) {
      std::lock_guard lock(mu);
      --running;
      if (t == 0) return std::unexpected(DatError(DatError::Other{"pack: no worker thread could be started"}));
      break;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    Prepared p;
    {
      std::unique_lock lock(mu);
      slot_filled.wait(lock, [&] { return slots[i % window].has_value() || running == 0; });
      if (!slots[i % window]) return std::unexpected(DatError(DatError::Other{"pack: the worker threads stopped"}));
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

}  // namespace

PackSelector namespace_selector(std::string label) {
  return [label = std::move(label)](std::vector<ResourceEntry> entries,
                                    const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
    std::erase_if(entries, [&](const ResourceEntry& e) { return e.ns != label; });
    return entries;
  };
}

PackSelector manifest_selector(StripperManifest manifest) {
  return [manifest = std::move(manifest)](std::vector<ResourceEntry> entries,
                                          const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
    std::erase_if(entries, [&](const ResourceEntry& e) {
      return !manifest.should_keep_entry(e.ns, e.metadata.file_id, classify(e.ns, e.metadata.file_id));
    });
    return entries;
  };
}

PackSelector dependency_selector() {
  return [](std::vector<ResourceEntry> entries, const ResourceSource& sources) -> Result<std::vector<ResourceEntry>> {
    std::vector<Dependency> starts;
    starts.reserve(entries.size());
    for (const auto& e : entries) starts.emplace_back(e.ns, e.metadata.file_id);
    std::map<Dependency, ResourceMetadata> chosen;
    for (auto& e : entries) chosen.emplace(Dependency{e.ns, e.metadata.file_id}, e.metadata);
    for (const auto& dep : collect_dependencies(sources, starts)) {
      if (chosen.contains(dep)) continue;
      // Only what the sources hold goes in; a missing dependency is left to the reader.
      if (auto meta = sources.get_metadata_by_key(ResourceKey{dep.first, dep.second})) chosen.emplace(dep, *meta);
    }
    std::vector<ResourceEntry> out;
    out.reserve(chosen.size());
    for (auto& [dep, meta] : chosen) out.push_back(ResourceEntry{dep.first, meta});
    return out;
  };
}

PackTransform prune_transform(PackWarningSink warn) {
  return [warn = std::move(warn)](PackItem& item, const ResourceSource&) -> Result<bool> {
    if (item.pruned) return true;
    const auto* kind = content_kind_for(item.ns, item.file_id);
    if (kind == nullptr || kind->pruned == nullptr) return true;
    auto pruned = kind->pruned(item.bytes);
    if (!pruned) {
      // A record that does not parse is kept whole rather than lost.
      if (warn) {
        warn(fmt::format("{} 0x{:08X} kept unpruned: {}", item.ns, item.file_id, pruned.error().to_string()));
      }
      return true;
    }
    item.bytes = std::move(*pruned);
    item.pruned = true;
    return true;
  };
}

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

Result<std::vector<ResourceEntry>> select_pack_entries(const ResourceSource& sources, const PackOptions& options) {
  try {
    auto entries = sources.list_entries();
    for (const auto& select : options.selectors) {
      auto chosen = select(std::move(entries), sources);
      if (!chosen) return std::unexpected(chosen.error());
      entries = std::move(*chosen);
    }
    return entries;
  } catch (const std::exception& ex) {
    return std::unexpected(DatError(DatError::Other{fmt::format("pack: {}", ex.what())}));
  }
}

Result<PackSummary> pack_archive(const ResourceSource& sources, const std::filesystem::path& path,
                                 const PackOptions& options) {
  auto entries = select_pack_entries(sources, options);
  if (!entries) return std::unexpected(entries.error());
  return pack_entries(sources, *entries, path, options);
}

Result<PackSummary> pack_entries(const ResourceSource& sources, const std::vector<ResourceEntry>& entries,
                                 const std::filesystem::path& path, const PackOptions& options) {
  auto writer = KsaStreamWriter::create(path, KsaWriterOptions{.compress = options.compress, .warning_sink = {}});
  if (!writer) {
    if (const auto* io = writer.error().get<DatError::Io>()) {
      return std::unexpected(DatError(DatError::PathError{path, io->error}));
    }
    return std::unexpected(writer.error());
  }
  try {
    EntryFetcher fetcher(entries, sources);
    PackSummary summary;
    if (options.workers <= 1 || !options.launch_worker) {
      // One thread: the writer compresses each entry with its own context, with no copy.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (options.cancelled && options.cancelled()) return std::unexpected(cancelled_error());
        auto item = read_item(entries[i], fetcher.fetch(i), options, sources);
        if (!item) return std::unexpected(item.error());
        if (options.on_entry) options.on_entry();
        if (!*item) {
          if (options.on_entry_done) options.on_entry_done(entries[i], 0);
          continue;
        }
        const PackItem& it = **item;
        if (auto r = writer->write_entry(it.ns, it.file_id, it.type_id, it.bytes, it.pruned); !r) {
          return std::unexpected(r.error());
        }
        ++summary.entries;
        summary.content_bytes += it.bytes.size();
        if (options.on_entry_done) options.on_entry_done(entries[i], it.bytes.size());
      }
    } else {
      std::size_t taken = 0;  // the writer takes the entries in list order
      auto done = prepare_in_parallel(
          entries, fetcher, options, sources,
          [&](std::optional<PackItem> item, const KsaPreparedEntry& prepared) -> Result<void> {
            if (options.cancelled && options.cancelled()) return std::unexpected(cancelled_error());
            if (options.on_entry) options.on_entry();
            const ResourceEntry& listed = entries[std::min(taken++, entries.size() - 1)];
            if (!item) {
              if (options.on_entry_done) options.on_entry_done(listed, 0);
              return {};
            }
            if (auto r = writer->write_prepared(item->ns, item->file_id, item->type_id, prepared, item->pruned); !r) {
              return r;
            }
            ++summary.entries;
            summary.content_bytes += prepared.size;
            if (options.on_entry_done) options.on_entry_done(listed, prepared.size);
            return {};
          });
      if (!done) return std::unexpected(done.error());
    }
    if (auto r = writer->finish(); !r) return std::unexpected(r.error());
    return summary;
  } catch (const std::exception& ex) {
    return std::unexpected(DatError(DatError::Other{fmt::format("pack {}: {}", path.string(), ex.what())}));
  }
}

namespace {
// Whether `out` is missing or holds the same bytes as `written`.
bool same_file_contents(const std::filesystem::path& written, const std::filesystem::path& out) {
  std::error_code ec;
  if (!std::filesystem::exists(out, ec)) return true;
  if (std::filesystem::file_size(out, ec) != std::filesystem::file_size(written, ec) || ec) return false;
  std::ifstream a(written, std::ios::binary), b(out, std::ios::binary);
  std::array<char, 1 << 16> x{}, y{};
  while (a && b) {
    a.read(x.data(), x.size());
    b.read(y.data(), y.size());
    if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(a.gcount())) != 0) {
      return false;
    }
  }
  return a.eof() && b.eof();
}
}  // namespace

Result<PackSummary> pack_to_file(const ResourceSource& sources, const std::vector<ResourceEntry>& entries,
                                 const std::filesystem::path& out, PackOptions options, const PackFileOptions& file) {
  if (auto r = refuse_output_that_is_input(out, file.inputs); !r) return std::unexpected(r.error());
  try {
    TempFileBeside temp(out);
    // Removes the file before the watcher lets it go, on every way out.
    struct Watch {
      TempFileBeside& temp;
      const PackFileOptions& file;
      ~Watch() {
        temp.discard();
        if (file.watch_temp) file.watch_temp(temp.path(), false);
      }
    };
    if (file.watch_temp) file.watch_temp(temp.path(), true);
    const Watch watch{temp, file};
    std::vector<std::jthread> threads;
    if (options.workers > 1 && !options.launch_worker) {
      options.launch_worker = [&](std::function<void()> work) { threads.emplace_back(std::move(work)); };
    }
    auto summary = pack_entries(sources, entries, temp.path(), options);
    threads.clear();  // pack_entries has waited for every worker; this joins them
    if (!summary) {
      // Named after OUT: the temporary file lives in its directory.
      if (const auto* p = summary.error().get<DatError::PathError>(); p != nullptr && p->path == temp.path()) {
        return std::unexpected(DatError(DatError::PathError{out, p->source}));
      }
      return summary;
    }
    if (!file.replace && !same_file_contents(temp.path(), out)) {
      return std::unexpected(DatError(DatError::Other{
          fmt::format("{} exists and differs from the archive written; --force replaces it", out.string())}));
    }
    if (auto c = temp.commit(); !c) return std::unexpected(c.error());
    return summary;
  } catch (const std::exception& ex) {
    return std::unexpected(DatError(DatError::Other{fmt::format("pack {}: {}", out.string(), ex.what())}));
  }
}

}  // namespace kestrine_dat
