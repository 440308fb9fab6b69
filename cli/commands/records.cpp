// parse, repack, dump and export: one record at a time.
#include <fmt/format.h>

#include "command.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

CLI::Validator kind_validator() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        if (find_kind(name)) return {};
        return fmt::format("unknown KIND '{}'; this build parses: {}", name, fmt::join(kind_names(), ", "));
      },
      "KIND");
}

KESTRINE_REGISTER(register_command(Command{
    "parse", "Parses one record from FILE (- for standard input) and prints it as JSON", 60, [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("FILE", *file, "input file, - for standard input")->required();
      return [=]() -> int {
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
        auto j = find_kind(*kind)->to_json(*bytes);
        if (!j) return fail(j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "repack", "Parses FILE, prunes it when asked, and writes the packed bytes to standard output", 70,
    [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      auto prune = std::make_shared<bool>(false);
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("FILE", *file, "input file, - for standard input")->required();
      sub.add_flag("--prune", *prune, "store the pruned form");
      return [=]() -> int {
        const auto* k = find_kind(*kind);
        if (!k->repack) return usage(fmt::format("kind '{}' cannot be written back", *kind));
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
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
      sub.add_option("--as", *kind, "the record's kind (default: from the id)")->check(kind_validator());
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->default_namespace(*ns);
        const KindInfo* k = *kind ? find_kind(**kind) : kind_for_id(space, *id);
        if (!k) return usage(fmt::format("no kind parses {} 0x{:08X}; name one with --as", space, *id));
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail(bytes.error());
        auto j = k->to_json(*bytes);
        if (!j) return fail(j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "export", "Converts the entry to a standard file (texture to PNG, wave to WAV)", 90, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      sub.add_option("SOURCE... ID", *args, "sources, then the file id")->required()->expected(2, -1);
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      sub.add_option("-o,--output", *out, "output file")->required();
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->default_namespace(*ns);
        const Exporter* ex = exporter_for_id(space, *id);
        if (!ex) return fail(DatError(DatError::Other{fmt::format("no export for {} 0x{:08X}", space, *id)}));
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail(bytes.error());
        auto what = ex->run(ExportContext{*srcs->resolver, space, *id}, *bytes, *out);
        if (!what) return fail(what.error());
        fmt::print("{}\n", *what);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
