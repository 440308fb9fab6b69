// extract: every (matching) entry of the sources, over several threads.
#include <fmt/format.h>

#include <fstream>
#include <map>

#include "command.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "listing.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "selection.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Creates the file or empties an existing one, so the caller has to settle beforehand whether it
// may be replaced. Failures carry the path.
Result<void> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(DatError(DatError::PathError{p, IoError::from_errno(errno)}));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a late failure, such as a full disk, into the stream's state while it can
  // still be reported; the destructor would swallow it.
  f.flush();
  // The stream need not leave errno set, so EIO stands in for zero.
  if (!f) return std::unexpected(DatError(DatError::PathError{p, IoError::from_errno(errno ? errno : EIO)}));
  return {};
}

KESTRINE_REGISTER(register_command(Command{
    "extract", "Every (matching) entry to DIR/NAMESPACE/XXXXXXXX.bin; select with --type, ids, ranges", 40,
    [](CLI::App& sub) {
      // The option values live in shared pointers because the parser fills them after this setup
      // function has returned. The returned function copies the pointers, which keeps the values
      // alive and lets it see what was parsed.
      auto sources = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE", *sources,
                     "DAT databases, KSA archives and directories, first source first; then, optionally, ids, "
                     "ranges (0x06000000-0x06FFFFFF) and comma lists of them")
          ->required();
      sub.add_option("-o,--output", *out, "output directory")->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_option("--type", *type, "only entries of this content TYPE or record KIND")->check(type_validator());
      add_jobs_option(sub, *jobs);
      auto force = std::make_shared<bool>(false);
      auto keep = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace files of DIR whose bytes differ from the entry's");
      sub.add_flag("--keep", *keep, "leave files that exist in DIR as they are (as tar -k)");
      return [=]() -> int {
        if (*force && *keep) return usage("--force and --keep contradict each other; give one");
        // A copy, so that splitting off the ids leaves the parsed option untouched; what remains
        // in args is opened as the sources.
        auto args = *sources;
        const auto ids = split_id_args(args);
        if (ids.reversed) return usage(*ids.reversed);
        if (auto dir = prepare_output_directory(*out, "extract",
                                                "extract writes one file per entry into a directory; `kestrine cat "
                                                "SOURCE... ID` writes one entry's bytes to standard output",
                                                false);
            !dir) {
          return dir.error();
        }
        if (auto clash = output_is_input(*out, args, true)) return fail_text(*clash);
        auto srcs = open_sources(args);
        if (!srcs) return fail(srcs.error());
        if (*ns) check_namespace(*srcs, **ns);
        auto entries = selected_entries(*srcs, *ns, *type ? find_type_filter(**type) : std::nullopt, ids);
        // An empty result is an error only when ids or a type were asked for. Sources that are
        // simply empty end normally with 0 entries extracted.
        if (entries.empty() && (!ids.empty() || *type)) {
          return fail_text("nothing matched: no entry of the sources matches the selection; `kestrine ls` lists what "
                           "they hold");
        }
        // Directories first, one per namespace; the label is used as a relative path only
        // when it cannot climb out of DIR.
        std::map<std::string, std::filesystem::path> dirs;
        for (const auto& e : entries) {
          if (dirs.contains(e.ns)) continue;
          std::filesystem::path rel(e.ns);
          for (const auto& part : rel) {
            // An absolute label is refused too, because joining it to the output directory would
            // replace that directory. A label such as a/b passes and gives nested directories.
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
        // Each entry's namespace was put in dirs by the loop above, so the lookup cannot fail. Id
        // 0x06000001 becomes 06000001.bin in its namespace's directory.
        auto target = [&](const ResourceEntry& e) {
          return dirs.at(e.ns) / fmt::format("{:08X}.bin", e.metadata.file_id);
        };
        // Nothing of the user's is replaced: files that exist are kept with --keep, replaced with
        // --force, and otherwise compared with the entry before anything is written.
        if (!*force) {
          std::vector<std::string> differing;
          // Leaves in entries what still has to be written and collects the conflicts on the way.
          // A missing file keeps its entry; an existing one drops it under --keep or when the
          // bytes are equal. An entry that cannot be read stays, so that the extraction below
          // meets the error and reports it.
          std::erase_if(entries, [&](const ResourceEntry& e) {
            std::error_code ec;
            if (!std::filesystem::exists(target(e), ec)) return false;
            if (*keep) return true;
            auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
            const bool differs = bytes && differs_from(target(e), *bytes);
            if (differs) differing.push_back(target(e).string());
            return bytes.has_value() && !differs;  // the file already holds the entry
          });
          // Conflicts end the command before the first file is written. At most five paths are
          // shown, but the message counts them all: 12 conflicts print five lines and the number
          // 12.
          if (!differing.empty()) {
            std::fflush(stdout);
            for (std::size_t i = 0; i < std::min<std::size_t>(differing.size(), 5); ++i) {
              fmt::print(stderr, "{} exists and differs from the entry\n", differing[i]);
            }
            return fail_text(fmt::format("{} file{} of {} would be replaced; --force replaces them, --keep leaves "
                                         "them as they are",
                                         differing.size(), differing.size() == 1 ? "" : "s", *out));
          }
        }
        // What a DAT database answers comes from one sequential pass over it; the rest is
        // read entry by entry.
        std::map<const DatDatabase*, std::vector<std::size_t>> from_dat;
        // Both groups hold indices into entries, so entries must not be filtered or reordered from
        // here on.
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          // Asks the resolver which source answers for the key, since several may hold it; the
          // cast then tells whether that one is a DAT database.
          auto chosen = srcs->resolver->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
          const auto* dat = chosen ? dynamic_cast<const DatDatabase*>(chosen->first) : nullptr;
          (dat != nullptr ? from_dat[dat] : rest).push_back(i);
        }
        // Summed after the filtering, so files that are already in place do not count towards the
        // progress total.
        std::uint64_t total_bytes = 0;
        for (const auto& e : entries) total_bytes += e.metadata.size;
        Progress progress("extract", entries.size(), total_bytes);
        // Also called from the worker threads of parallel_for below, so whatever is added here has
        // to stand being run by several threads at once.
        auto extracted = [&](const ResourceEntry& e, std::size_t bytes) {
          progress.add_bytes(bytes);
          if (verbosity() == Verbosity::Verbose) {
            progress.note(fmt::format("{} ({} bytes)", target(e).string(), bytes));
          }
        };
        for (const auto& [dat, picked] : from_dat) {
          std::vector<std::uint32_t> ids;
          for (auto i : picked) ids.push_back(entries[i].metadata.file_id);
          auto reader = dat->read_files(std::move(ids));
          // The k-th result is matched with picked[k], which relies on the reader returning files
          // in the order of the ids it was given. If that order changed, bytes would land under
          // another entry's name.
          for (std::size_t k = 0; auto f = reader.next(); ++k) {
            const auto& e = entries[picked[k]];
            // A read error and a write error are brought into one result, so both take the same
            // path out. Files written before the failure stay in the directory.
            auto r = f->data ? write_file(target(e), *f->data) : Result<void>(std::unexpected(f->data.error()));
            if (!r) {
              fmt::print(stderr, "{} 0x{:08X}: could not be extracted\n", e.ns, e.metadata.file_id);
              return fail(r.error());
            }
            extracted(e, f->data->size());
            progress.add();
          }
        }
        // Each worker writes a file of its own, named by namespace and id, and an error is
        // returned rather than printed, so messages from several threads do not mix.
        auto failures = parallel_for<DatError>(
            rest.size(), *jobs, &progress,
            [&](std::size_t i) -> std::optional<DatError> {
              const auto& e = entries[rest[i]];
              auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
              if (!bytes) return bytes.error();
              if (auto r = write_file(target(e), *bytes); !r) return r.error();
              extracted(e, bytes->size());
              return std::nullopt;
            },
            false);
        if (!failures.empty()) {
          // A failure carries its position in rest, not in entries, so it is translated through
          // rest to name the right entry. Only the first failure in the list is reported.
          const auto& e = entries[rest[failures.front().first]];
          fmt::print(stderr, "{} 0x{:08X}: could not be extracted\n", e.ns, e.metadata.file_id);
          return fail(failures.front().second);
        }
        // entries has already lost the files that were kept or equal, so a second run over an
        // unchanged directory reports 0.
        status("extracted {} entries to {}", entries.size(), *out);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
