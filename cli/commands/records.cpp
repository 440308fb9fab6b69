// parse, repack, dump and export: one record at a time.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "command.hpp"
#include "json.hpp"
#include "listing.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "selection.hpp"
#include "sources.hpp"
#include "kestrine_dat/kinds.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// A line saying what failed, then the usual error line.
int fail_in(const std::string& context, const DatError& e) {
  std::fflush(stdout);
  fmt::print(stderr, "{}\n", context);
  return fail(e);
}

// The notes on bytes read as a named kind (leftover bytes, an id of another kind): warnings on
// standard error, or with --strict the error: the exit status when the command must stop.
std::optional<int> check_named(const KindInfo& k, std::span<const std::uint8_t> bytes, bool strict, std::string_view ns = {},
                 std::optional<std::uint32_t> id = std::nullopt) {
  auto notes = kestrine_dat::check_named_parse(*k.lib, bytes, strict, ns, id);
  if (!notes) {
    const auto* refused = notes.error().get<DatError::Other>();
    return refused != nullptr ? fail_text(refused->message) : fail(notes.error());
  }
  for (const auto& n : *notes) fmt::print(stderr, "warning: {}; --strict makes this an error\n", n);
  return std::nullopt;
}

KESTRINE_REGISTER(register_command(Command{
    "parse", "Parses one record from FILE (- for standard input) and prints it as JSON", 60, [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("FILE", *file, "input file, - for standard input")->required();
      auto master = std::make_shared<std::optional<std::string>>();
      sub.add_option("--master", *master,
                     "state_desc: the property catalogue, a JSON object of decimal keys to type names");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict, "bytes left after the record are an error, not a warning");
      return [=]() -> int {
        const auto* k = find_kind_any(*kind);
        if (*master && !k->to_json_with_master) return usage(fmt::format("--master does not apply to kind '{}'", k->name));
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
        if (!k->to_json_with_master) {
          if (auto stop = check_named(*k, *bytes, *strict)) return *stop;
        }
        if (k->to_json_with_master) {
          // Without a catalogue only states without properties parse.
          auto m = *master ? master_from_json_file(**master) : Result<MasterProperty>(MasterProperty{});
          if (!m) return fail(m.error());
          auto j = k->to_json_with_master(*bytes, *m);
          if (!j) return fail(j.error());
          print_json(*j);
          return EXIT_OK;
        }
        auto j = k->to_json(*bytes);
        if (!j) return fail(j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "repack",
    "Reads FILE (the record's bytes, or the JSON dump prints), prunes it when asked, and writes the packed bytes "
    "to standard output",
    70,
    [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      auto prune = std::make_shared<bool>(false);
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("FILE", *file, "input file (record bytes or dump's JSON), - for standard input")->required();
      sub.add_flag("--prune", *prune, "store the pruned form");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict, "bytes left after the record are an error, not a warning");
      return [=]() -> int {
        const auto* k = find_kind_any(*kind);
        if (!k->repack) {
          return usage(fmt::format("kind '{}' cannot be written back: {}", k->name, k->lib->read_only));
        }
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
        // The JSON `dump` prints (an object), or the record's bytes.
        const auto first = std::find_if(bytes->begin(), bytes->end(), [](std::uint8_t c) { return !std::isspace(c); });
        if (first != bytes->end() && *first == '{') {
          const auto j = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
          if (!j.is_discarded()) {
            auto out = k->from_json(j, *prune);
            if (!out) return fail_in(fmt::format("{}: the JSON does not make a {} record", *file, k->name), out.error());
            write_stdout(*out);
            return EXIT_OK;
          }
        }
        if (auto stop = check_named(*k, *bytes, *strict)) return *stop;
        auto out = k->repack(*bytes, *prune);
        if (!out) return fail(out.error());
        write_stdout(*out);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "dump", "Fetches the entry and prints it as JSON", 80, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto kind = std::make_shared<std::optional<std::string>>();
      sub.add_option("SOURCE... ID", *args, "sources, then the file id")->required()->expected(2, -1);
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      sub.add_option("--as", *kind, "the record's KIND (default: from the id)")->check(kind_validator());
      auto master = std::make_shared<std::optional<std::string>>();
      sub.add_option("--master", *master,
                     "state_desc: the property catalogue, a JSON object of decimal keys to type names "
                     "(default: the catalogue the sources hold)");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict,
                   "bytes left after the record, or an id of another kind than --as, are an error");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("'{}' is not an id; an id is {}", args->back(), ID_FORMS));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->namespace_of(*ns, *id);
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
        const KindInfo* k = *kind ? find_kind_any(**kind) : kind_for_id(space, *id);
        if (!k) {
          return fail_text(fmt::format("{} 0x{:08X}: no kind of this build parses it by its id; name one with --as "
                                       "KIND ('kestrine help dump' lists them), or use cat for its bytes",
                                       space, *id));
        }
        if (*master && !k->to_json_with_master) {
          return usage(fmt::format("--master does not apply to kind '{}'", k->name));
        }
        if (!k->to_json_with_master) {
          if (auto stop = check_named(*k, *bytes, *strict, space, *id)) return *stop;
        }
        if (k->to_json_with_master) {
          auto m = *master ? master_from_json_file(**master) : master_from_sources(*srcs->resolver);
          if (!m) return fail(m.error());
          auto j = k->to_json_with_master(*bytes, *m);
          if (!j) return fail_in(fmt::format("{} 0x{:08X} does not parse as {}", space, *id, k->name), j.error());
          print_json(*j);
          return EXIT_OK;
        }
        auto j = k->to_json(*bytes);
        if (!j) return fail_in(fmt::format("{} 0x{:08X} does not parse as {}", space, *id, k->name), j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

// Runs an exporter into a temporary file that replaces `out` once complete; the status line
// names `out`.
Result<std::string> export_to(const Exporter& ex, const ExportContext& ctx, std::span<const std::uint8_t> bytes,
                              const std::filesystem::path& out) {
  TempOutput tmp(out);
  auto what = ex.run(ctx, bytes, tmp.path());
  if (!what) return what;
  if (auto r = tmp.commit(); !r) return std::unexpected(r.error());
  std::string text = *what;
  for (auto at = text.find(tmp.path().string()); at != std::string::npos; at = text.find(tmp.path().string())) {
    text.replace(at, tmp.path().string().size(), out.string());
  }
  return text;
}

KESTRINE_REGISTER(register_command(Command{
    "export",
    "Converts entries to standard files (texture to PNG, wave to WAV, graphics object and setup model to glTF "
    ".glb or .gltf): one ID to OUT (- for standard output), or "
    "ids, ranges or --type into the directory OUT",
    90, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE... [ID...]", *args,
                     "sources, then an id, or ids, ranges (0x06000000-0x06FFFFFF) and comma lists")
          ->required();
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      sub.add_option("-o,--output", *out, "output file for one ID (- for standard output); else a directory")
          ->required();
      sub.add_option("--type", *type, "every entry of this content TYPE or record KIND (Texture, wave)")
          ->check(type_validator());
      add_jobs_option(sub, *jobs);
      return [=]() -> int {
        auto sources = *args;
        const auto ids = split_id_args(sources);
        if (ids.reversed) return usage(*ids.reversed);
        if (ids.empty() && !*type) {
          return usage(fmt::format("export needs an ID, ids or a range after the sources, or --type TYPE; an id is {}",
                                   ID_FORMS));
        }
        if (sources.empty()) return usage("export needs at least one SOURCE before the ids");
        if (*out != "-") {
          if (auto clash = output_is_input(*out, sources)) return fail_text(*clash);
        }
        auto srcs = open_sources(sources);
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->default_namespace(*ns);

        if (auto id = ids.single(); id && !*type) {
          const auto space = srcs->namespace_of(*ns, *id);
          auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
          if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
          const Exporter* ex = exporter_for_id(space, *id);
          if (!ex) {
            return fail_text(fmt::format("{} 0x{:08X}: no export for this entry ({}); export converts textures to PNG, "
                                         "waves to WAV, and graphics objects and setup models to glTF, and cat "
                                         "writes any entry's bytes",
                                         space, *id, type_name_for(space, *id).value_or("no content type")));
          }
          const ExportContext ctx{*srcs->resolver, space, *id, *out == "-" ? "" : *out};
          if (*out == "-") {
            std::error_code ec;
            const auto dir = std::filesystem::temp_directory_path(ec);
            if (ec) return fail(DatError(DatError::PathError{"temporary directory", IoError::from_errno(ec.value())}));
            TempOutput tmp(dir / fmt::format("kestrine-export.{}", ex->name));
            auto what = ex->run(ctx, *bytes, tmp.path());
            if (!what) return fail_in(fmt::format("{} 0x{:08X} could not be exported", space, *id), what.error());
            if (auto r = copy_to_stdout(tmp.path()); !r) return fail(r.error());
            return EXIT_OK;
          }
          auto what = export_to(*ex, ctx, *bytes, *out);
          if (!what) return fail_in(fmt::format("{} 0x{:08X} could not be exported", space, *id), what.error());
          fmt::print(stderr, "{}\n", *what);
          return EXIT_OK;
        }

        // Several entries into a directory.
        if (*out == "-") {
          return usage("-o - takes one ID; several entries are exported into a directory given with -o DIR");
        }
        const auto filter = *type ? find_type_filter(**type) : std::nullopt;
        auto entries = selected_entries(*srcs, space, filter, ids);
        const auto selected = entries.size();
        std::erase_if(entries, [&](const ResourceEntry& e) { return exporter_for_id(e.ns, e.metadata.file_id) == nullptr; });
        if (entries.empty()) {
          if (selected == 0) {
            return fail_text(fmt::format("nothing matched: no entry of {} matches the selection; `kestrine ls` lists "
                                         "what the sources hold",
                                         space));
          }
          return fail_text(fmt::format("none of the {} selected entries of {} can be exported; export converts "
                                       "textures (Texture) to PNG, waves (Audio) to WAV, and graphics objects (Model) and setup models "
                                       "(Setup) to glTF",
                                       selected, space));
        }
        std::error_code ec;
        std::filesystem::create_directories(*out, ec);
        if (ec) return fail(DatError(DatError::PathError{*out, IoError::from_errno(ec.value())}));
        Progress progress("export", entries.size());
        auto failures = parallel_for<std::string>(
            entries.size(), *jobs, &progress,
            [&](std::size_t i) -> std::optional<std::string> {
              const auto& e = entries[i];
              const Exporter* ex = exporter_for_id(e.ns, e.metadata.file_id);
              auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
              if (!bytes) return error_text(bytes.error());
              const auto path = std::filesystem::path(*out) / fmt::format("{:08X}.{}", e.metadata.file_id, ex->name);
              auto what = export_to(*ex, ExportContext{*srcs->resolver, e.ns, e.metadata.file_id}, *bytes, path);
              if (!what) return error_text(what.error());
              return std::nullopt;
            },
            true);
        for (const auto& [i, why] : failures) {
          fmt::print(stderr, "{} 0x{:08X}: {}\n", entries[i].ns, entries[i].metadata.file_id, why);
        }
        if (!failures.empty()) {
          return fail_text(fmt::format("{}: {} of {} entries could not be exported", *out, failures.size(),
                                       entries.size()));
        }
        fmt::print(stderr, "exported {} entries to {}\n", entries.size(), *out);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
