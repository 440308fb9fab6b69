// diff: what changed between two sources (what a patch changed), by namespace and id.
#include <fmt/format.h>

#include "command.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

enum class Change { Added, Removed, Changed };

struct Difference {
  Change change;
  std::string ns;
  std::uint32_t id;
  std::optional<ResourceMetadata> a, b;
  std::string why;  // for a change: what differs
};

const char* change_name(Change c) {
  switch (c) {
    case Change::Added: return "added";
    case Change::Removed: return "removed";
    case Change::Changed: return "changed";
  }
  return "";
}

KESTRINE_REGISTER(register_command(Command{
    "diff", "Entries added, removed and changed from SOURCE_A to SOURCE_B, by namespace and id", 95,
    [](CLI::App& sub) {
      auto a = std::make_shared<std::string>();
      auto b = std::make_shared<std::string>();
      auto json = std::make_shared<bool>(false);
      auto ns = std::make_shared<std::optional<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE_A", *a, "the source before (DAT database, KSA archive or directory)")->required();
      sub.add_option("SOURCE_B", *b, "the source after")->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_flag("--json", *json,
                   "print one JSON object: added, removed and changed, arrays of {namespace, id, type, size_a, "
                   "size_b}");
      auto overlay = std::make_shared<bool>(false);
      sub.add_flag("--overlay", *overlay,
                   "SOURCE_B is a patch layered over SOURCE_A: what it does not hold is unchanged, so nothing is "
                   "listed as removed");
      add_jobs_option(sub, *jobs);
      sub.footer("Text: one line per difference, 'added|removed|changed NAMESPACE 0xID TYPE', namespace then id "
                 "ascending; a count on standard error. An entry has changed when its bytes or its pruned flag "
                 "differ. Exit status 0 whether or not the sources differ.");
      return [=]() -> int {
        auto sa = open_source(*a);
        if (!sa) return fail(sa.error());
        auto sb = open_source(*b);
        if (!sb) return fail(sb.error());
        auto ea = sa->source->list_entries();
        auto eb = sb->source->list_entries();
        if (*ns) {
          std::erase_if(ea, [&](const ResourceEntry& e) { return e.ns != **ns; });
          std::erase_if(eb, [&](const ResourceEntry& e) { return e.ns != **ns; });
        }
        // Both lists are in namespace then id order: merge them.
        std::vector<Difference> diffs;
        std::vector<std::size_t> to_compare;
        auto key = [](const ResourceEntry& e) { return std::pair<const std::string&, std::uint32_t>{e.ns, e.metadata.file_id}; };
        std::size_t i = 0, j = 0;
        while (i < ea.size() || j < eb.size()) {
          if (j == eb.size() || (i < ea.size() && key(ea[i]) < key(eb[j]))) {
            if (!*overlay) diffs.push_back({Change::Removed, ea[i].ns, ea[i].metadata.file_id, ea[i].metadata, std::nullopt, {}});
            ++i;
          } else if (i == ea.size() || key(eb[j]) < key(ea[i])) {
            diffs.push_back({Change::Added, eb[j].ns, eb[j].metadata.file_id, std::nullopt, eb[j].metadata, {}});
            ++j;
          } else {
            diffs.push_back({Change::Changed, ea[i].ns, ea[i].metadata.file_id, ea[i].metadata, eb[j].metadata, {}});
            to_compare.push_back(diffs.size() - 1);
            ++i;
            ++j;
          }
        }
        // Entries in both: compare their bytes (a DAT's directory size may be a stored size, so
        // equal sizes prove nothing and different sizes are checked too).
        std::vector<char> same(diffs.size(), 0);
        Progress progress("diff", to_compare.size());
        auto failures = parallel_for<DatError>(
            to_compare.size(), *jobs, &progress,
            [&](std::size_t k) -> std::optional<DatError> {
              auto& d = diffs[to_compare[k]];
              if (d.a->is_pruned != d.b->is_pruned) {
                d.why = "pruned flag";
                return std::nullopt;
              }
              auto x = sa->source->get_file_by_key(ResourceKey{d.ns, d.id});
              if (!x) return x.error();
              auto y = sb->source->get_file_by_key(ResourceKey{d.ns, d.id});
              if (!y) return y.error();
              if (*x == *y) {
                same[to_compare[k]] = 1;
              } else {
                d.why = x->size() != y->size() ? fmt::format("{} -> {} bytes", x->size(), y->size()) : "bytes";
              }
              return std::nullopt;
            },
            false);
        if (!failures.empty()) {
          const auto& d = diffs[to_compare[failures.front().first]];
          fmt::print(stderr, "{} 0x{:08X} could not be read for comparison\n", d.ns, d.id);
          return fail(failures.front().second);
        }
        std::vector<Difference> out;
        for (std::size_t k = 0; k < diffs.size(); ++k) {
          if (!same[k]) out.push_back(std::move(diffs[k]));
        }
        std::size_t counts[3] = {0, 0, 0};
        for (const auto& d : out) ++counts[static_cast<int>(d.change)];
        if (*json) {
          Json j = Json{{"added", Json::array()}, {"removed", Json::array()}, {"changed", Json::array()}};
          for (const auto& d : out) {
            auto t = type_name_for(d.ns, d.id);
            j[change_name(d.change)].push_back(Json{{"namespace", d.ns},
                                                    {"id", d.id},
                                                    {"type", t ? Json(*t) : Json(nullptr)},
                                                    {"size_a", d.a ? Json(d.a->size) : Json(nullptr)},
                                                    {"size_b", d.b ? Json(d.b->size) : Json(nullptr)}});
          }
          print_json(j);
        } else {
          std::string text;
          for (const auto& d : out) {
            auto t = type_name_for(d.ns, d.id);
            text += fmt::format("{} {} 0x{:08X} {}{}\n", change_name(d.change), d.ns, d.id, t ? *t : "-",
                                d.why.empty() ? "" : " (" + d.why + ")");
          }
          write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        fmt::print(stderr, "{} added, {} removed, {} changed\n", counts[0], counts[1], counts[2]);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
