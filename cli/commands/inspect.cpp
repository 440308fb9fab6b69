// info, ls and cat: what a source holds.
#include <fmt/format.h>

#include <cstdio>

#include "command.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

// Describes a source that is not a DAT database (archives add themselves here).
std::optional<Json> describe_archive(const OpenedSource& s);

namespace {

Json describe(const OpenedSource& s) {
  if (s.is_archive) {
    if (auto j = describe_archive(s)) return *j;
  }
  const auto& db = dynamic_cast<const DatDatabase&>(*s.source);
  Json j = Json::object();
  j["path"] = s.path.string();
  j["format"] = "dat";
  j["kind"] = db.header().dataset == DatHeader::DATASET_CELL     ? "cell"
              : db.header().dataset == DatHeader::DATASET_PORTAL ? "portal"
                                                                 : "unknown";
  j["namespace"] = s.dat_namespace;
  j["block_size"] = db.header().block_size;
  j["file_count"] = db.files.size();
  j["file_length"] = db.file_length();
  return j;
}

void print_text(const Json& j) {
  for (const auto& [k, v] : j.items()) {
    if (v.is_array()) {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(e.is_string() ? e.get<std::string>() : e.dump());
      fmt::print("{}: {}\n", k, fmt::join(parts, ", "));
    } else {
      fmt::print("{}: {}\n", k, v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
}

KESTRINE_REGISTER(register_command(Command{
    "info", "What a source is: kind, block size and file count of a DAT; version, entries and namespaces of an archive",
    10, [](CLI::App& sub) {
      auto source = std::make_shared<std::string>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *source, "DAT database or KSA archive")->required();
      sub.add_flag("--json", *json, "print one JSON object");
      return [source, json]() -> int {
        auto s = open_source(*source);
        if (!s) return fail(s.error());
        auto j = describe(*s);
        if (*json) {
          print_json(j);
        } else {
          print_text(j);
        }
        return EXIT_OK;
      };
    }}));

}  // namespace

// Entries of the sources, filtered by namespace and type, in namespace then id order.
std::vector<ResourceEntry> selected_entries(const OpenedSources& srcs, const std::optional<std::string>& ns,
                                            const std::optional<std::string>& type) {
  std::vector<ResourceEntry> out;
  for (auto& e : srcs.resolver->list_entries()) {
    if (ns && e.ns != *ns) continue;
    if (type && type_name_for(e.ns, e.metadata.file_id) != *type) continue;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

KESTRINE_REGISTER(register_command(Command{
    "ls", "Every entry, namespace then id ascending: NAMESPACE 0xID TYPE SIZE [pruned]", 20, [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *sources, "DAT databases and KSA archives, first source first")->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_option("--type", *type, "only entries of this content type")->check(type_validator());
      sub.add_flag("--json", *json, "print one JSON array");
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        auto entries = selected_entries(*srcs, *ns, *type);
        if (*json) {
          Json a = Json::array();
          for (const auto& e : entries) {
            auto t = type_name_for(e.ns, e.metadata.file_id);
            a.push_back(Json{{"namespace", e.ns},
                             {"id", e.metadata.file_id},
                             {"type", t ? Json(*t) : Json(nullptr)},
                             {"size", e.metadata.size},
                             {"pruned", e.metadata.is_pruned}});
          }
          print_json(a);
          return EXIT_OK;
        }
        std::string out;
        for (const auto& e : entries) {
          auto t = type_name_for(e.ns, e.metadata.file_id);
          out += fmt::format("{} 0x{:08X} {} {}{}\n", e.ns, e.metadata.file_id, t ? *t : "-", e.metadata.size,
                             e.metadata.is_pruned ? " pruned" : "");
          if (out.size() > (1 << 16)) {
            write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
            out.clear();
          }
        }
        write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "cat", "The entry's bytes, exactly as the resolver returns them, on standard output", 30, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      sub.add_option("SOURCE... ID", *args, "sources, then the file id")->required()->expected(2, -1);
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->default_namespace(*ns);
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail(bytes.error());
        if (!write_stdout(*bytes)) return fail(DatError(IoError::from_errno(errno)));
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
