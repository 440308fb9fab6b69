/*
 * Lists how one source differs from another by merging their ordered entry lists, then comparing
 * the bytes of entries found in both. Every such pair starts out as changed, and worker threads
 * mark those that prove equal so the last pass can drop them. Workers share an atomic counter and
 * a stop flag, with a mutex around the results. An unreadable entry fails the whole call.
 */
#include "kestrine_dat/containers/source_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrine_dat {

std::string_view to_string(EntryChange change) {
  switch (change) {
    case EntryChange::Added: return "added";
    case EntryChange::Removed: return "removed";
    case EntryChange::Changed: return "changed";
  }
  return "";
}

Result<std::vector<EntryDifference>> diff_sources(const ResourceSource& a, const ResourceSource& b,
                                                  const SourceDiffOptions& options) {
  try {
    auto ea = a.list_entries();
    auto eb = b.list_entries();
    if (options.only_namespace) {
      std::erase_if(ea, [&](const ResourceEntry& e) { return e.ns != *options.only_namespace; });
      std::erase_if(eb, [&](const ResourceEntry& e) { return e.ns != *options.only_namespace; });
    }
    // Both lists are in namespace then id order: merge them.
    std::vector<EntryDifference> diffs;
    std::vector<std::size_t> to_compare;
    auto key = [](const ResourceEntry& e) {
      return std::pair<const std::string&, std::uint32_t>{e.ns, e.metadata.file_id};
    };
    std::size_t i = 0, j = 0;
    while (i < ea.size() || j < eb.size()) {
      // With ids 1 and 3 in a, and 1 and 2 in b, 1 is queued for comparison, 2 is added and 3 is
      // removed. Input out of order would pair entries wrongly.
      if (j == eb.size() || (i < ea.size() && key(ea[i]) < key(eb[j]))) {
        // With overlay set, an entry missing from b is not reported.
        if (!options.overlay) {
          diffs.push_back({EntryChange::Removed, ea[i].ns, ea[i].metadata.file_id, ea[i].metadata, std::nullopt, {}});
        }
        ++i;
      } else if (i == ea.size() || key(eb[j]) < key(ea[i])) {
        diffs.push_back({EntryChange::Added, eb[j].ns, eb[j].metadata.file_id, std::nullopt, eb[j].metadata, {}});
        ++j;
      } else {
        diffs.push_back({EntryChange::Changed, ea[i].ns, ea[i].metadata.file_id, ea[i].metadata, eb[j].metadata, {}});
        // An index, because diffs may still reallocate.
        to_compare.push_back(diffs.size() - 1);
        ++i;
        ++j;
      }
    }

    // Workers take the entries in order and stop handing them out after a failure, so every
    // entry before the first that failed has been compared.
    std::vector<char> same(diffs.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::optional<std::pair<std::size_t, DatError>> failure;
    // Whether the entry is the same in both; otherwise `why` says what differs.
    auto compare = [&](EntryDifference& d) -> Result<bool> {
      // A differing flag settles it without reading either file.
      if (d.a->is_pruned != d.b->is_pruned) {
        d.why = "pruned flag";
        return false;
      }
      auto x = a.get_file_by_key(ResourceKey{d.ns, d.id});
      if (!x) return std::unexpected(std::move(x.error()));
      auto y = b.get_file_by_key(ResourceKey{d.ns, d.id});
      if (!y) return std::unexpected(std::move(y.error()));
      if (*x == *y) return true;
      d.why = x->size() != y->size() ? fmt::format("{} -> {} bytes", x->size(), y->size()) : "bytes";
      return false;
    };
    auto worker = [&] {
      for (;;) {
        // Tested before an index is claimed: a claimed one is always finished, which the
        // lowest-failure rule needs.
        if (stop.load(std::memory_order_relaxed)) return;
        const std::size_t k = next.fetch_add(1);
        if (k >= to_compare.size()) return;
        Result<bool> r = false;
        // An exception leaving a thread would end the process.
        try {
          r = compare(diffs[to_compare[k]]);
        } catch (const std::exception& ex) {
          r = std::unexpected(DatError(DatError::Other{fmt::format("diff: {}", ex.what())}));
        }
        std::lock_guard lock(mu);
        if (!r) {
          // Failures can arrive out of order: if 7 fails and then 4, 4 is the one reported.
          if (!failure || k < failure->first) failure.emplace(k, std::move(r.error()));
          stop = true;
        } else if (*r) {
          same[to_compare[k]] = 1;
        }
        // Runs under the lock, so calls never overlap; the argument is the total, not the number
        // done.
        if (options.on_compared) options.on_compared(to_compare.size());
      }
    };
    // The inner max keeps the upper bound at 1 or more when nothing needs comparing, as clamp
    // requires.
    const auto workers =
        static_cast<unsigned>(std::clamp<std::size_t>(options.workers, 1, std::max<std::size_t>(to_compare.size(), 1)));
    {
      // Leaving this scope joins the threads, so failure and same are read below without the lock.
      std::vector<std::jthread> threads;
      for (unsigned t = 1; t < workers; ++t) {
        try {
          threads.emplace_back(worker);
        } catch (const std::system_error&) {
          break;  // fewer threads: the calling thread still compares every entry
        }
      }
      worker();
    }
    if (failure) {
      const auto& d = diffs[to_compare[failure->first]];
      if (options.on_unreadable) options.on_unreadable(d.ns, d.id);
      return std::unexpected(std::move(failure->second));
    }
    std::vector<EntryDifference> out;
    for (std::size_t k = 0; k < diffs.size(); ++k) {
      if (!same[k]) out.push_back(std::move(diffs[k]));
    }
    return out;
  } catch (const std::exception& ex) {
    return std::unexpected(DatError(DatError::Other{fmt::format("diff: {}", ex.what())}));
  }
}

}  // namespace kestrine_dat
