// strings: every string table entry of the sources, for translators and data miners.
#include <fmt/format.h>

#include "command.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/string_table.hpp"
#include "kestrine_dat/well_known_ids.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// String tables: the portal's 0x23 files and the language table.
bool is_string_table(std::string_view ns, std::uint32_t id) {
  // Outside the portal namespace the top byte alone decides: 0x23000001 >> 24 is 0x23 and counts,
  // 0x22000001 does not.
  if (ns != EOR_PORTAL_NAMESPACE) return (id >> 24) == 0x23;
  // The LANGUAGE id is accepted whatever type classify gives it.
  return classify(ns, id) == DatFileType::StringTable || id == well_known_ids::string_table::LANGUAGE;
}

KESTRINE_REGISTER(register_command(Command{
    "strings", "Every string table entry of the sources: 0xTABLE 0xKEY TEXT", 85, [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *sources, "DAT databases and KSA archives, first source first")->required();
      sub.add_flag("--json", *json, "print one JSON array of {table, key, strings, variables}");
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        // Table then key order: a table id may occur in several namespaces; the first listed wins.
        std::map<std::uint32_t, StringTable> tables;
        for (const auto& e : srcs->resolver->list_entries()) {
          const auto id = e.metadata.file_id;
          // The test for a known id comes before the read, so a table hidden by an earlier source
          // is neither fetched nor parsed, and damage in it cannot stop the command.
          if (!is_string_table(e.ns, id) || tables.contains(id)) continue;
          auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, id});
          if (!bytes) return fail(bytes.error());
          auto t = StringTable::unpack(*bytes);
          // One table that does not parse ends the command. Printing starts only after this loop,
          // so no partial list reaches stdout.
          if (!t) {
            auto err = DatError(std::move(t.error()));
            fmt::print(stderr, "string table {} 0x{:08X} does not parse (check it with `kestrine dump`)\n", e.ns, id);
            return fail(err);
          }
          tables.emplace(id, std::move(*t));
        }
        if (*json) {
          Json a = Json::array();
          for (const auto& [id, t] : tables) {
            for (const auto& [key, s] : t.entries) {
              a.push_back(Json{{"table", id}, {"key", key}, {"strings", s.strings}, {"variables", s.variables}});
            }
          }
          print_json(a);
          return EXIT_OK;
        }
        std::string out;
        for (const auto& [id, t] : tables) {
          for (const auto& [key, s] : t.entries) {
            // A key with several strings stays one record: "a" and "b" print as "a / b". Nothing
            // is quoted or escaped, so a string that itself holds " / " or a line break can be
            // told apart only in the --json form, which keeps the strings as an array.
            out += fmt::format("0x{:08X} 0x{:08X} {}\n", id, key, fmt::join(s.strings, " / "));
          }
        }
        // The span does not own the text, so out has to live until the call returns.
        write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
