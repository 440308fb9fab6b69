// Packing: selection, rewriting and the ordered pipeline that streams entries into an archive.
#include "kestrine_dat/pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/kinds.hpp"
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

// Where each entry's bytes come from, chosen once: what a DAT database answers comes from one
// sequential pass over it, in list order (so entries must be fetched in list order); the rest
// from the source a lookup chooses.
class EntryFetcher {
 public:
  EntryFetcher(const std::vector<ResourceEntry>& entries, const ResourceSource& sources)
      : entries_(entries), source_of_(entries.size(), &sources), dat_of_(entries.size(), nullptr) {
    std::map<const DatDatabase*, std::vector<std::uint32_t>> dat_ids;
    const auto* layered = dynamic_cast<const LayeredResourceResolver*>(&sources);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (layered != nullptr) {
        auto c = layered->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
        source_of_[i] = c ? c->first : nullptr;
      }
      if ((dat_of_[i] = dynamic_cast<const DatDatabase*>(source_of_[i])) != nullptr) {
        dat_ids[dat_of_[i]].push_back(entries[i].metadata.file_id);
      }
    }
    for (auto& [dat, ids] : dat_ids) dat_readers_.emplace(dat, dat->read_files(std::move(ids)));
  }
  // Entry i (fetched in list order) as `item`, whose buffer is reused when it can be.
  Result<void> fetch(std::size_t i, PackItem& item) {
    const auto& e = entries_[i];
    item.ns = e.ns;
    item.file_id = e.metadata.file_id;
    item.type_id = type_id_for(e.ns, e.metadata.file_id);
    item.pruned = e.metadata.is_pruned;
    if (source_of_[i] == nullptr) return not_found(e.metadata.file_id);  // as the sources answer it
    if (dat_of_[i] == nullptr) {
      auto bytes = source_of_[i]->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
      if (!bytes) return std::unexpected(bytes.error());
      item.bytes = std::move(*bytes);
      return {};
    }
    auto f = dat_readers_.at(dat_of_[i]).next();
    if (!f) {
      return std::unexpected(
          DatError(DatError::Other{fmt::format("pack: {} 0x{:08X} was not read", e.ns, e.metadata.file_id)}));
    }
    if (!f->data) return std::unexpected(f->data.error());
    item.bytes.assign(f->data->begin(), f->data->end());
    return {};
  }

 private:
  const std::vector<ResourceEntry>& entries_;
  std::vector<const ResourceSource*> source_of_;  // nothing: no source holds the entry
  std::vector<const DatDatabase*> dat_of_;
  std::map<const DatDatabase*, DatBulkReader> dat_readers_;
};

// Runs the transforms over one entry; false when one drops it.
Result<bool> transform_item(PackItem& item, const PackOptions& options, const ResourceSource& sources) {
  for (const auto& transform : options.transforms) {
    auto kept = transform(item, sources);
    if (!kept || !*kept) return kept;
  }
  return true;
}

// A failure that came as an exception (allocation, a thread's resources), as an error naming
// the entry.
DatError thrown_for(const ResourceEntry& e, const std::exception& ex) {
  return DatError(DatError::Other{fmt::format("{} 0x{:08X}: {}", e.ns, e.metadata.file_id, ex.what())});
}

// A buffer that grows without filling what it adds: a frame overwrites it anyway.
class FrameBuffer {
 public:
  std::span<std::uint8_t> at_least(std::size_t n) {
    if (n > size_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      size_ = n;
    }
    return {data_.get(), size_};
  }
  [[nodiscard]] const std::uint8_t* data() const { return data_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// One entry between the calling thread, which reads it and later writes it, and the worker
// that transforms and compresses it. Its buffers serve entry after entry.
struct Slot {
  enum class State { Free, Read, Claimed, Done };
  State state = State::Free;
  std::size_t index = 0;
  std::optional<DatError> error;
  bool kept = true;
  PackItem item;
  FrameBuffer frame;
  std::size_t frame_size = 0;  // 0: stored as is
  std::string compression_error;

  [[nodiscard]] KsaPreparedView prepared() const {
    const bool compressed = frame_size != 0;
    return KsaPreparedView{compressed ? std::span<const std::uint8_t>(frame.data(), frame_size)
                                      : std::span<const std::uint8_t>(item.bytes),
                           item.bytes.size(), compressed, compression_error};
  }
};

using WritePrepared = std::function<Result<void>(const Slot&)>;

// The calling thread reads entries in list order into a window of slots, lent workers
// transform and compress them, and the calling thread takes the slots in list order and hands
// each to `write`, reading ahead whenever the next slot is not ready. When it must wait, it
// waits for half a window of entries rather than one, so that short entries do not cost a
// wake-up each. The window bounds the memory held to a few entries per worker. The first
// failure in list order ends the run, as it would with the calling thread alone.
Result<void> prepare_in_parallel(const std::vector<ResourceEntry>& entries, EntryFetcher& fetcher,
                                 const PackOptions& options, const ResourceSource& sources,
                                 const WritePrepared& write) {
  const std::size_t n = entries.size();
  const std::size_t window = std::size_t{options.workers} * 8 + 8;
  std::vector<Slot> slots(window);
  std::mutex mu;
  std::condition_variable slot_read, slot_done, worker_done;
  std::size_t read = 0;     // entries read into slots
  std::size_t claimed = 0;  // entries workers have claimed
  std::size_t taken = 0;    // entries handed to `write`
  std::size_t awaited = 0;  // the entry whose completion wakes the calling thread
  unsigned running = 0;     // workers started that have not returned
  bool stop = false;

  auto prepare = [&](KsaEntryCompressor& compressor, Slot& s) {
    if (s.error) return;
    try {
      auto kept = transform_item(s.item, options, sources);
      if (!kept) {
        s.error = kept.error();
        return;
      }
      s.kept = *kept;
      if (!s.kept || !options.compress) return;
      const auto content = std::span<const std::uint8_t>(s.item.bytes);
      auto frame = compressor.compress_into(content, s.frame.at_least(KsaEntryCompressor::frame_bound(content.size())));
      if (!frame) {
        s.compression_error = std::move(frame.error());
      } else if (*frame < content.size()) {
        s.frame_size = *frame;
      }
    } catch (const std::exception& ex) {
      s.error = thrown_for(entries[s.index], ex);
    }
  };
  auto worker = [&] {
    std::unique_lock lock(mu);
    try {
      lock.unlock();
      KsaEntryCompressor compressor;
      lock.lock();
      for (;;) {
        slot_read.wait(lock, [&] { return stop || claimed < read; });
        if (stop) break;
        Slot& s = slots[claimed++ % window];
        s.state = Slot::State::Claimed;
        lock.unlock();
        prepare(compressor, s);
        lock.lock();
        s.state = Slot::State::Done;
        if (s.index == awaited) slot_done.notify_one();
      }
    } catch (...) {
      // Only allocation can throw here, before the worker claims anything; the others carry
      // on, and the calling thread fails if none is left.
      if (!lock.owns_lock()) lock.lock();
    }
    --running;
    slot_done.notify_all();
    worker_done.notify_all();  // under the lock: the waiting thread may return at once after
  };

  // Every return below waits for the workers first: they use this frame.
  struct Drain {
    std::mutex& mu;
    bool& stop;
    unsigned& running;
    std::condition_variable& read;
    std::condition_variable& done;
    ~Drain() {
      std::unique_lock lock(mu);
      stop = true;
      read.notify_all();
      done.wait(lock, [&] { return running == 0; });
    }
  } drain{mu, stop, running, slot_read, worker_done};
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

  std::unique_lock lock(mu);
  while (taken < n) {
    Slot& next = slots[taken % window];
    if (next.state == Slot::State::Done) {
      lock.unlock();
      if (next.error) return std::unexpected(std::move(*next.error));
      if (auto r = write(next); !r) return r;
      lock.lock();
      next.state = Slot::State::Free;
      ++taken;
    } else if (read < n && read < taken + window) {
      Slot& s = slots[read % window];
      lock.unlock();
      s.index = read;
      s.error.reset();
      s.kept = true;
      s.frame_size = 0;
      s.compression_error.clear();
      try {
        if (auto r = fetcher.fetch(read, s.item); !r) s.error = r.error();
      } catch (const std::exception& ex) {
        s.error = thrown_for(entries[read], ex);
      }
      lock.lock();
      s.state = Slot::State::Read;
      ++read;
      slot_read.notify_one();
    } else {
      // Half a window ahead, or the next entry itself when that one is done already.
      awaited = std::min(read - 1, taken + window / 2);
      if (slots[awaited % window].state == Slot::State::Done) awaited = taken;
      Slot& last = slots[awaited % window];
      slot_done.wait(lock, [&] { return last.state == Slot::State::Done || running == 0; });
      if (last.state != Slot::State::Done) {
        return std::unexpected(DatError(DatError::Other{"pack: the worker threads stopped"}));
      }
    }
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
    if (options.workers == 0 || !options.launch_worker) {
      // One thread: the writer compresses each entry with its own context, with no copy.
      PackItem item;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto fetched = fetcher.fetch(i, item);
        if (!fetched) return std::unexpected(fetched.error());
        auto kept = transform_item(item, options, sources);
        if (!kept) return std::unexpected(kept.error());
        if (options.on_entry) options.on_entry();
        if (!*kept) continue;
        if (auto r = writer->write_entry(item.ns, item.file_id, item.type_id, item.bytes, item.pruned); !r) {
          return std::unexpected(r.error());
        }
        ++summary.entries;
        summary.content_bytes += item.bytes.size();
      }
    } else {
      auto done = prepare_in_parallel(entries, fetcher, options, sources, [&](const Slot& s) -> Result<void> {
        if (options.on_entry) options.on_entry();
        if (!s.kept) return {};
        const PackItem& item = s.item;
        if (auto r = writer->write_prepared(item.ns, item.file_id, item.type_id, s.prepared(), item.pruned); !r) {
          return r;
        }
        ++summary.entries;
        summary.content_bytes += item.bytes.size();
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

}  // namespace kestrine_dat
