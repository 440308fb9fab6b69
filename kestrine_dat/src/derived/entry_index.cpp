/*
 * Reads many files of a resource source and builds two sorted tables from them: the names files
 * give to ids, and the edges from a file to what it refers to. EntryNames::collect and
 * ReverseReferences::build each pick the candidate files and pass them to scan, which runs their
 * callback on several threads and returns the items in candidate order. The result is then sorted
 * so that of, preferred and referenced_by can answer by binary search. A limit that is reached
 * leaves a shorter table and a text in stats.stopped, not an error; failed allocations of the work
 * list or of the items come back as errors.
 */
#include "kestrine_dat/derived/entry_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>

#include "kestrine_dat/kinds/kinds.hpp"

namespace kestrine_dat {

namespace {

constexpr std::size_t CHUNK = 256;  // files a worker takes at once

// The files of `candidates` read by `workers` threads, chunk by chunk in increasing order; each
// chunk's items are kept apart and joined in entry order, up to the first chunk that would pass
// a limit. Chunks are claimed in order and every claimed chunk is finished, so the chunks done
// when the workers stop are a prefix of the list, whatever the timing: the cut is deterministic.
template <class Item, class Fn>
Result<std::vector<Item>> scan(const ResourceSource& source, const std::vector<const ResourceKey*>& candidates,
                               const IndexLimits& limits, IndexStats& stats, Fn&& per_file) {
  // One worker writes a given chunk and the joining loop reads it only after the threads have
  // ended, so the fields need no lock.
  struct Chunk {
    std::vector<Item> items;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool failed = false;  // could not allocate
  };
  // Rounds up so that a partial chunk counts: 600 candidates give (600 + 255) / 256 = 3 chunks,
  // the last with 88 files.
  const std::size_t chunks = (candidates.size() + CHUNK - 1) / CHUNK;
  std::vector<Chunk> done;
  try {
    done.resize(chunks);
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::other("the index's work list cannot be allocated"));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> files{0}, bytes{0}, items{0};
  std::atomic<bool> over{false};
  auto work = [&] {
    for (;;) {
      // A stale value here costs at most some extra chunks, which the in-order pass after the join
      // cuts off again.
      if (over.load(std::memory_order_relaxed)) return;
      // The increment hands each chunk number to one worker, so source and per_file run
      // concurrently, but never on the same chunk. A callback must not change anything the workers
      // share.
      const std::size_t c = next.fetch_add(1);
      if (c >= chunks) return;
      Chunk& chunk = done[c];
      try {
        const std::size_t end = std::min(candidates.size(), (c + 1) * CHUNK);
        for (std::size_t k = c * CHUNK; k < end; ++k) {
          const ResourceKey& e = *candidates[k];
          auto b = source.get_file_by_key(e);
          // Counted before the read is tested, so unreadable files use up max_files too, and a
          // finished chunk never shows zero files.
          ++chunk.files;
          if (!b) continue;  // a file that cannot be read adds nothing
          chunk.bytes += b->size();
          per_file(e, *b, chunk.items);
        }
      } catch (const std::bad_alloc&) {
        chunk.failed = true;
        over = true;
        return;
      }
      // These totals grow in the order chunks finish and only tell workers to stop claiming; the
      // exact cut is made after the join. fetch_add returns the old value, hence the second
      // addition of the chunk's own count. Once one test passes its limit the later counters are
      // skipped, which does no harm because the flag is set anyway.
      if (files.fetch_add(chunk.files) + chunk.files > limits.max_files ||
          bytes.fetch_add(chunk.bytes) + chunk.bytes > limits.max_bytes ||
          items.fetch_add(chunk.items.size()) + chunk.items.size() > limits.max_items) {
        over = true;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    // A worker count of 0 becomes 1, and the loop starts at 1 because the calling thread takes a
    // share itself.
    const unsigned workers = std::clamp(limits.workers, 1u, 256u);
    try {
      for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked: those started and this one share the work.
    }
    work();
  }  // joined here

  std::vector<Item> out;
  std::size_t c = 0;
  const char* limit = nullptr;
  for (; c < chunks; ++c) {
    const Chunk& chunk = done[c];
    if (chunk.failed) return std::unexpected(DatError::other("the index cannot be allocated"));
    // Limits are tested per whole chunk, so a result can stop short of them: with max_files 1000,
    // three chunks make 768 files and a fourth would make 1024, so the cut falls after 768.
    // Reaching a limit exactly is allowed.
    limit = chunk.files == 0                                              ? "files read"  // not reached
            : stats.files_read + chunk.files > limits.max_files           ? "files read"
            : stats.bytes_read + chunk.bytes > limits.max_bytes           ? "bytes read"
            : stats.items + chunk.items.size() > limits.max_items         ? "items kept"
                                                                          : nullptr;
    if (limit != nullptr) break;
    stats.files_read += chunk.files;
    stats.bytes_read += chunk.bytes;
    stats.items += chunk.items.size();
  }
  // Set only when the loop broke early. The total in the text is the number of candidates, not of
  // all entries the caller passed in.
  if (limit != nullptr) {
    stats.stopped = fmt::format("stopped at the limit of {} after {} of {} files", limit, stats.files_read,
                                candidates.size());
  }
  try {
    out.reserve(stats.items);
    for (std::size_t k = 0; k < c; ++k) {
      for (auto& item : done[k].items) out.push_back(std::move(item));
      done[k].items = {};
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::other("the index cannot be allocated"));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

std::vector<ResourceKey> keys_of(std::span<const ResourceEntry> entries) {
  std::vector<ResourceKey> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(ResourceKey{e.ns, e.metadata.file_id});
  return keys;
}

Result<EntryNames> EntryNames::collect(const ResourceSource& source, std::span<const ResourceKey> entries,
                                       const IndexLimits& limits) {
  std::vector<const ResourceKey*> candidates;
  for (const auto& e : entries) {
    // Only kinds with a names function become candidates, which is why the callback below can call
    // it without testing again.
    const auto* kind = content_kind_for(e.ns, e.file_id);
    if (kind != nullptr && kind->names != nullptr) candidates.push_back(&e);
  }
  EntryNames out;
  auto names = scan<EntryName>(source, candidates, limits, out.stats_,
                               [](const ResourceKey& e, const Bytes& bytes, std::vector<EntryName>& items) {
                                 std::vector<GivenName> given;
                                 content_kind_for(e.ns, e.file_id)->names(e.file_id, bytes, given);
                                 const std::string to = reference_namespace(e.ns);
                                 for (auto& g : given) {
                                   // A name a file gives to itself stays in the file's own
                                   // namespace; a name given to another id, or in another way, is
                                   // filed under the namespace its references resolve to.
                                   const bool own = g.id == e.file_id && g.how == "its name";
                                   items.push_back(EntryName{own ? std::string(e.ns) : to, g.id, std::move(g.name),
                                                             std::string(e.ns), e.file_id, std::move(g.how)});
                                 }
                               });
  if (!names) return std::unexpected(std::move(names.error()));
  out.names_ = std::move(*names);
  // A file's own name first.
  auto key = [](const EntryName& n) { return n.ns == n.from_ns && n.id == n.from_id ? 0 : 1; };
  // The order starts with namespace and id because the search in of depends on it. Names that tie
  // on every field keep the order in which scan delivered them, so the result does not vary with
  // thread timing.
  std::stable_sort(out.names_.begin(), out.names_.end(), [&](const EntryName& a, const EntryName& b) {
    return std::forward_as_tuple(a.ns, a.id, key(a), a.from_ns, a.from_id, a.how) <
           std::forward_as_tuple(b.ns, b.id, key(b), b.from_ns, b.from_id, b.how);
  });
  return out;
}

// The span points into names_ and is empty when nothing names the id. It is valid only as long as
// this table is alive and unchanged.
std::span<const EntryName> EntryNames::of(std::string_view ns, std::uint32_t id) const {
  const auto lo = std::lower_bound(names_.begin(), names_.end(), std::pair{ns, id}, [](const EntryName& n, const auto& k) {
    return std::pair<std::string_view, std::uint32_t>{n.ns, n.id} < k;
  });
  auto hi = lo;
  while (hi != names_.end() && hi->ns == ns && hi->id == id) ++hi;
  return {lo, hi};
}

// The sort puts a file's own name at the front; without one, the name from the lowest source
// namespace and id wins. Returns null when there is no name.
const EntryName* EntryNames::preferred(std::string_view ns, std::uint32_t id) const {
  const auto names = of(ns, id);
  return names.empty() ? nullptr : &names.front();
}

// ---------------------------------------------------------------------------------------------
// Files that refer to a file

std::optional<std::uint16_t> ReverseReferences::ns_index(std::string_view ns) const {
  const auto it = std::lower_bound(namespaces_.begin(), namespaces_.end(), ns);
  if (it == namespaces_.end() || *it != ns) return std::nullopt;
  return static_cast<std::uint16_t>(it - namespaces_.begin());
}

Result<ReverseReferences> ReverseReferences::build(const ResourceSource& source, std::span<const ResourceKey> entries,
                                                   const IndexLimits& limits) {
  ReverseReferences out;
  std::vector<const ResourceKey*> candidates;
  try {
    for (const auto& e : entries) {
      if (!may_have_references(e.ns, e.file_id)) continue;
      candidates.push_back(&e);
      // The table is completed before scan starts, since inserting a name shifts the positions
      // after it and edges store those positions. Keeping it sorted and free of duplicates lets
      // ns_index search it and makes index order equal to text order.
      for (const auto& n : {std::string(e.ns), reference_namespace(e.ns)}) {
        const auto it = std::lower_bound(out.namespaces_.begin(), out.namespaces_.end(), n);
        if (it == out.namespaces_.end() || *it != n) out.namespaces_.insert(it, n);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::other("the index's work list cannot be allocated"));
  }
  // Edges hold a namespace as a 16-bit index to stay small, so the table must not outgrow that
  // type.
  if (out.namespaces_.size() > 0xFFFF) return std::unexpected(DatError::other("more than 65535 namespaces to index"));
  auto edges = scan<Edge>(source, candidates, limits, out.stats_,
                          [&out](const ResourceKey& e, const Bytes& bytes, std::vector<Edge>& items) {
                            // The dereferences here rest on the table holding the namespace looked
                            // up; the loop above entered each candidate's own and its reference
                            // namespace. The workers only read the table.
                            const auto from_ns = *out.ns_index(e.ns);
                            for (const auto& [ns, id] : direct_references(e.ns, e.file_id, bytes)) {
                              items.push_back(Edge{id, e.file_id, *out.ns_index(ns), from_ns});
                            }
                          });
  if (!edges) return std::unexpected(std::move(edges.error()));
  out.edges_ = std::move(*edges);
  auto key = [](const Edge& e) { return std::tie(e.to_ns, e.to_id, e.from_ns, e.from_id); };
  std::sort(out.edges_.begin(), out.edges_.end(), [&](const Edge& a, const Edge& b) { return key(a) < key(b); });
  // A file that refers to the same target several times yields one edge. The sort must come first,
  // as unique compares neighbours only.
  out.edges_.erase(std::unique(out.edges_.begin(), out.edges_.end(),
                               [&](const Edge& a, const Edge& b) { return key(a) == key(b); }),
                   out.edges_.end());
  out.edges_.shrink_to_fit();
  // Replaces the count from scan, which included duplicates; max_items was therefore applied to
  // the larger number.
  out.stats_.items = out.edges_.size();
  return out;
}

// Gives the direct referrers only, ordered by source namespace and id. A namespace absent from the
// table gives an empty list.
std::vector<Dependency> ReverseReferences::referenced_by(std::string_view ns, std::uint32_t id) const {
  std::vector<Dependency> out;
  const auto n = ns_index(ns);
  if (!n) return out;
  const auto lo = std::lower_bound(edges_.begin(), edges_.end(), std::pair{*n, id}, [](const Edge& e, const auto& k) {
    return std::pair{e.to_ns, e.to_id} < k;
  });
  for (auto it = lo; it != edges_.end() && it->to_ns == *n && it->to_id == id; ++it) {
    out.emplace_back(namespaces_[it->from_ns], it->from_id);
  }
  return out;
}

// An estimate based on capacity, so spare room in edges_ counts. A string's capacity is added even
// where a short text lies inside the string object.
std::size_t ReverseReferences::memory_bytes() const {
  std::size_t bytes = edges_.capacity() * sizeof(Edge);
  for (const auto& n : namespaces_) bytes += sizeof(std::string) + n.capacity();
  return bytes;
}

}  // namespace kestrine_dat
