// extract and verify: every entry of the sources, over several threads.
#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "command.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

std::vector<ResourceEntry> selected_entries(const OpenedSources& srcs, const std::optional<std::string>& ns,
                                            const std::optional<std::string>& type);

namespace {

unsigned default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs fn(i) for i in [0, n) on `jobs` threads; stops early after the first failure and
// returns the failure of the lowest index that failed.
std::optional<DatError> parallel_for(std::size_t n, unsigned jobs, Progress& progress,
                                     const std::function<Result<void>(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::optional<std::pair<std::size_t, DatError>> first;
  auto worker = [&] {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      auto r = fn(i);
      std::lock_guard lock(mu);
      if (!r) {
        if (!first || i < first->first) first.emplace(i, r.error());
        stop = true;
      }
      progress.add();
    }
  };
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(n, 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  progress.finish();
  if (first) return first->second;
  return std::nullopt;
}

Result<void> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(DatError(DatError::PathError{p, IoError::from_errno(errno)}));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) return std::unexpected(DatError(IoError::from_errno(errno ? errno : EIO)));
  return {};
}

KESTRINE_REGISTER(register_command(Command{
    "extract", "Every (matching) entry to DIR/NAMESPACE/XXXXXXXX.bin", 40, [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE", *sources, "DAT databases and KSA archives, first source first")->required();
      sub.add_option("-o,--output", *out, "output directory")->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_option("--type", *type, "only entries of this content type")->check(type_validator());
      sub.add_option("--jobs", *jobs, "threads (default: all cores)")->check(CLI::PositiveNumber);
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        auto entries = selected_entries(*srcs, *ns, *type);
        // Directories first, one per namespace; the label is used as a relative path only
        // when it cannot climb out of DIR.
        std::map<std::string, std::filesystem::path> dirs;
        for (const auto& e : entries) {
          if (dirs.contains(e.ns)) continue;
          std::filesystem::path rel(e.ns);
          for (const auto& part : rel) {
            if (part == ".." || part == "." || rel.is_absolute()) {
              return fail(DatError(DatError::InvalidNamespace{
                  fmt::format("namespace label '{}' cannot be used as a directory name", e.ns)}));
            }
          }
          auto dir = std::filesystem::path(*out) / rel;
          std::error_code ec;
          std::filesystem::create_directories(dir, ec);
          if (ec) return fail(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
          dirs.emplace(e.ns, dir);
        }
        Progress progress("extract", entries.size());
        auto target = [&](const ResourceEntry& e) {
          return dirs.at(e.ns) / fmt::format("{:08X}.bin", e.metadata.file_id);
        };
        // What a DAT database answers comes from one sequential pass over it; the rest is
        // read entry by entry.
        std::map<const DatDatabase*, std::vector<std::size_t>> from_dat;
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          auto chosen = srcs->resolver->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
          const auto* dat = chosen ? dynamic_cast<const DatDatabase*>(chosen->first) : nullptr;
          (dat != nullptr ? from_dat[dat] : rest).push_back(i);
        }
        for (const auto& [dat, picked] : from_dat) {
          std::vector<std::uint32_t> ids;
          for (auto i : picked) ids.push_back(entries[i].metadata.file_id);
          auto reader = dat->read_files(std::move(ids));
          for (std::size_t k = 0; auto f = reader.next(); ++k) {
            if (!f->data) return fail(f->data.error());
            if (auto r = write_file(target(entries[picked[k]]), *f->data); !r) return fail(r.error());
            progress.add();
          }
        }
        auto err = parallel_for(rest.size(), *jobs, progress, [&](std::size_t i) -> Result<void> {
          const auto& e = entries[rest[i]];
          auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
          if (!bytes) return std::unexpected(bytes.error());
          return write_file(target(e), *bytes);
        });
        if (err) return fail(*err);
        fmt::print(stderr, "extracted {} entries to {}\n", entries.size(), *out);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "verify", "Opens the source and reads (and decompresses) every entry; exit 0 only when all is sound", 50,
    [](CLI::App& sub) {
      auto source = std::make_shared<std::string>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE", *source, "DAT database or KSA archive")->required();
      sub.add_option("--jobs", *jobs, "threads (default: all cores)")->check(CLI::PositiveNumber);
      return [=]() -> int {
        auto s = open_source(*source);
        if (!s) return fail(s.error());
        if (const auto* dat = dynamic_cast<const DatDatabase*>(s->source.get())) {
          // One sequential pass over the database.
          std::uint64_t entries = 0;
          std::uint64_t bytes = 0;
          Progress progress("verify", dat->files.size());
          auto r = dat->for_each_file([&](const DatBulkFile& f) -> Result<void> {
            if (!f.data) return std::unexpected(f.data.error());
            ++entries;
            bytes += f.data->size();
            progress.add();
            return {};
          });
          progress.finish();
          if (!r) return fail(r.error());
          fmt::print("ok: {} entries, {} bytes\n", entries, bytes);
          return EXIT_OK;
        }
        auto entries = s->source->list_entries();
        std::atomic<std::uint64_t> bytes_read{0};
        Progress progress("verify", entries.size());
        auto err = parallel_for(entries.size(), *jobs, progress, [&](std::size_t i) -> Result<void> {
          const auto& e = entries[i];
          auto bytes = s->source->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
          if (!bytes) return std::unexpected(bytes.error());
          bytes_read += bytes->size();
          return {};
        });
        if (err) return fail(*err);
        fmt::print("ok: {} entries, {} bytes\n", entries.size(), bytes_read.load());
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
