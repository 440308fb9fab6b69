// pack: a KSA archive of the entries the sources hold, through the library's packing pipeline,
// written to a temporary file beside OUT that replaces OUT only once the archive is complete.
#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "command.hpp"
#include "kestrine_dat/packing/pack.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Packs into a temporary file beside `out` that replaces it once complete (the library's
// pack_to_file); the file is also removed when a signal stops the command.
Result<PackSummary> run_pack(const std::filesystem::path& out, const std::vector<std::string>& source_args,
                             const ResourceSource& sources, PackOptions options, unsigned jobs, bool force) {
  // The selection is made first because the progress display needs the number of entries and
  // bytes. The same list is handed to pack_to_file, so what was counted is what is packed.
  auto entries = select_pack_entries(sources, options);
  if (!entries) return std::unexpected(entries.error());
  std::uint64_t total_bytes = 0;
  for (const auto& e : *entries) total_bytes += e.metadata.size;
  Progress progress("pack", entries->size(), total_bytes);
  // Captures the local progress by reference, so the callback must not be used once this function
  // returns.
  options.on_entry_done = [&](const ResourceEntry& e, std::uint64_t bytes) {
    progress.add();
    progress.add_bytes(e.metadata.size);  // as the total counts them
    if (verbosity() == Verbosity::Verbose) {
      // A byte count of zero is how the callback learns that an entry was left out rather than
      // stored.
      progress.note(bytes != 0 ? fmt::format("{} 0x{:08X} ({} bytes)", printable(e.ns), e.metadata.file_id, bytes)
                               : fmt::format("{} 0x{:08X} left out", printable(e.ns), e.metadata.file_id));
    }
  };
  options.workers = jobs;
  PackFileOptions file;
  for (const auto& a : source_args) file.inputs.push_back(source_path(a));
  // Hands the temporary file's path to the signal handling, so an interrupted command can remove
  // it.
  file.watch_temp = watch_for_signals;
  file.replace = force;
  // The options are moved away here, so the callback and the worker count have to be set before
  // this call.
  auto summary = pack_to_file(sources, *entries, out, std::move(options), file);
  // Called on success only; after a failure the summary carries the error to the caller.
  if (summary) progress.finish();
  return summary;
}

// The archive's name in a directory given as -o: the first source's, as .ksa.
std::string default_archive_name(const std::string& source_arg) {
  auto p = source_path(source_arg);
  // A path ending in a separator has no file name: data/ is turned into data, so the archive is
  // still named after the directory.
  if (!p.has_filename()) p = p.parent_path();
  auto stem = p.stem().string();
  // Paths such as / or .. leave no usable stem and get a fixed name. Otherwise only the last
  // extension goes, so cell.dat gives cell.ksa and a.b.dat gives a.b.ksa.
  if (stem.empty() || stem == "." || stem == "..") stem = "archive";
  return stem + ".ksa";
}

// Checks the arguments and sources first, then turns the options into selectors and transforms,
// and creates a directory or file only at the end, so a usage error leaves nothing behind on disk.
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
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace an existing OUT that holds another archive");
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_flag("--no-compress", *no_compress, "store every entry as is");
      // hardware_concurrency may return 0 when the number of cores is unknown, so at least one
      // thread is asked for.
      auto jobs = std::make_shared<unsigned>(std::max(1u, std::thread::hardware_concurrency()));
      add_jobs_option(sub, *jobs,
                      "threads reading and compressing entries (default: all cores); the archive is the same "
                      "whatever the number");
      auto manifest = std::make_shared<std::optional<std::string>>();
      auto spawn = std::make_shared<std::optional<std::string>>();
      sub.add_option("--manifest", *manifest, "keep only what a manifest keeps: boot (start-up tables and the "
                                              "landblocks around --spawn) or logic-only (what game logic needs)")
          ->check(CLI::IsMember({"boot", "logic-only"}));
      sub.add_option("--spawn", *spawn, "spawn landblock for --manifest boot, 0xXXYY or 0xXXYYFFFF");
      auto with_deps = std::make_shared<bool>(false);
      auto prune = std::make_shared<bool>(false);
      sub.add_flag("--with-deps", *with_deps, "add every file the kept models, surfaces and cells refer to");
      sub.add_flag("--prune", *prune, "store graphics objects, setup models and interior cells pruned");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict,
                   "fail instead of warning when a manifest keeps nothing of a group it names, --namespace "
                   "names nothing, or a directory source holds misnamed files");
      sub.footer("A SOURCE may be a directory in the layout extract writes (DIR/NAMESPACE/XXXXXXXX.bin): extract, "
                 "edit, pack the directory, and the archive given before the databases serves the edited entries.");
      return [=]() -> int {
        // The last text explains why standard output cannot be used. The default name may take the
        // front of the list because SOURCE is required and so never empty.
        const OutputSpec spec{
            "pack",
            {},
            "archive",
            default_archive_name(sources->front()),
            "an archive's header is written last, so pack needs a seekable file; give a path"};
        auto target = resolve_output(*out, spec, *sources);
        if (!target) return target.error();
        const auto path = target->path;
        // Rejects an existing device, pipe or directory, while a path that does not exist yet
        // passes. The error_code overloads report trouble through ec instead of throwing.
        if (std::error_code ec; std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
          return usage(fmt::format("-o {}: not a regular file; an archive's header is written last, so pack needs a "
                                   "seekable file",
                                   path.string()));
        }
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        for (const auto& s : srcs->list) {
          // The notes come from opening the source. Without --strict they do not stop the command,
          // and the entries are packed as they were read.
          if (*strict && !s.notes.empty()) {
            return fail_text(fmt::format("{}: files skipped or read under a mistaken namespace (--strict); rename "
                                         "them as DIR/NAMESPACE/XXXXXXXX.bin",
                                         s.path.string()));
          }
        }
        // check_namespace stands before *strict in the condition, so it runs whenever --namespace
        // is given; --strict only decides whether its answer stops the command.
        if (*ns && !check_namespace(*srcs, **ns) && *strict) {
          return fail_text(fmt::format("--namespace {}: no source holds it (--strict)", **ns));
        }
        PackOptions options;
        options.compress = !*no_compress;
        if (*ns) {
          // The label is checked for form as well as presence; only the validity of the result
          // matters, and the selector is built from the text.
          if (auto valid = ResourceNamespace::from_label(**ns); !valid) return fail(valid.error());
          options.selectors.push_back(namespace_selector(**ns));
        }
        std::optional<StripperManifest> chosen_manifest;
        std::uint32_t spawn_landblock = 0;
        // An absent optional compares unequal to any string, so without --manifest both
        // comparisons fail and only the test for a stray --spawn remains.
        if (*manifest == "boot") {
          if (!*spawn) return usage("--manifest boot needs --spawn 0xXXYY");
          auto landblock = parse_landblock(**spawn);
          if (!landblock) return usage(fmt::format("--spawn {}: a landblock is {}", **spawn, LANDBLOCK_FORMS));
          chosen_manifest = StripperManifest::boot(*landblock);
          spawn_landblock = *landblock;
        } else if (*manifest == "logic-only") {
          chosen_manifest = StripperManifest::logic_only();
        } else if (*spawn) {
          return usage("--spawn is for --manifest boot");
        }
        if (chosen_manifest) {
          auto entries = srcs->resolver->list_entries();
          // The check for empty groups must see what will be packed: with --namespace, a group
          // held only in another namespace counts as missing.
          if (*ns) std::erase_if(entries, [&](const ResourceEntry& e) { return e.ns != **ns; });
          // Reads the chosen manifest, so it has to come before the manifest is moved into its
          // selector below.
          const auto groups = manifest_groups(*chosen_manifest, *manifest == "boot", spawn_landblock);
          if (auto missing = empty_groups(groups, entries); !missing.empty()) {
            const auto text = fmt::format("the {} manifest keeps nothing of {} (no source holds {})", **manifest,
                                          fmt::join(missing, ", "), missing.size() == 1 ? "it" : "them");
            if (*strict) return fail_text(text + "; without --strict this is a warning");
            fmt::print(stderr, "warning: {}; --strict makes this an error\n", text);
          }
          options.selectors.push_back(manifest_selector(std::move(*chosen_manifest)));
        }
        // Pushed after the namespace and manifest selectors, because it adds what the kept entries
        // refer to and they decide what is kept.
        if (*with_deps) options.selectors.push_back(dependency_selector());
        if (*prune) {
          options.transforms.push_back(prune_transform([](std::string_view warning) {
            // Static, so every call of this handler locks the same mutex and the warning lines do
            // not mix.
            static std::mutex mu;  // workers warn one at a time
            std::lock_guard lock(mu);
            fmt::print(stderr, "warning: {}\n", warning);
          }));
        }
        // The directory is made only now, after the checks above have passed. One that already
        // exists is not an error for create_directories.
        if (target->make_directory) {
          std::error_code ec;
          std::filesystem::create_directories(path.parent_path(), ec);
          if (ec) return fail(DatError(DatError::PathError{path.parent_path(), IoError::from_errno(ec.value())}));
        }
        auto summary = run_pack(path, *sources, *srcs->resolver, std::move(options), *jobs, *force);
        if (!summary) return fail(summary.error());
        // The archive is already complete here, so a failed size query must not throw; with an
        // error_code it only spoils the number in the status line.
        std::error_code ec;
        status("packed {} entries ({} bytes of content) into {} ({} bytes)", summary->entries,
                   summary->content_bytes, path.string(), std::filesystem::file_size(path, ec));
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
