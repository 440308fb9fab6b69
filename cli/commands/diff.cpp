// diff: what changed between two sources (what a patch changed), by namespace and id.
#include <fmt/format.h>

#include "command.hpp"
#include "kestrine_dat/containers/source_diff.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

KESTRINE_REGISTER(register_command(Command{
    "diff", "Entries added, removed and changed from SOURCE_A to SOURCE_B, by namespace and id", 95,
    [](CLI::App& sub) {
      // Shared pointers, because parsing fills the values after this setup function returns and
      // the function it returns reads them later.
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
                 "differ. Exit status, as diff and cmp have it: 0 when the sources agree, 1 when they differ, 2 on "
                 "trouble (a source that does not open or read; only then an 'error: ' line).");
      return [=]() -> int {
        // Trouble is 2: 1 says the sources differ.
        auto trouble = [](const auto& e) {
          // fail prints the error line and its status 1 is dropped, because here 1 means that the
          // sources differ. EXIT_USAGE serves for its value 2.
          fail(e);
          return EXIT_USAGE;
        };
        auto sa = open_source(*a);
        if (!sa) return trouble(sa.error());
        auto sb = open_source(*b);
        if (!sb) return trouble(sb.error());
        // Starts empty because the number of entries to compare is known only when diff_sources
        // first calls back. It stays empty if there was nothing to compare.
        std::optional<Progress> progress;
        SourceDiffOptions options;
        options.only_namespace = *ns;
        options.overlay = *overlay;
        options.workers = *jobs;
        // The first call creates the bar with the total, and each call, the first included, counts
        // one entry. The callback refers to the local progress, so it must not be used after this
        // function returns.
        options.on_compared = [&](std::size_t to_compare) {
          if (!progress) progress.emplace("diff", to_compare);
          progress->add();
        };
        options.on_unreadable = [](std::string_view space, std::uint32_t id) {
          fmt::print(stderr, "{} 0x{:08X} could not be read for comparison\n", space, id);
        };
        auto out = diff_sources(*sa->source, *sb->source, options);
        // The bar is ended before results or an error are printed, so the two do not run into each
        // other on a terminal.
        if (progress) progress->finish();
        if (!out) return trouble(out.error());
        std::size_t counts[3] = {0, 0, 0};
        // The enumerator's value is the index, so the order has to be added, removed, changed, as
        // the status line at the end reads the counts.
        for (const auto& d : *out) ++counts[static_cast<int>(d.change)];
        if (*json) {
          Json j = Json{{"added", Json::array()}, {"removed", Json::array()}, {"changed", Json::array()}};
          for (const auto& d : *out) {
            auto t = type_name_for(d.ns, d.id);
            // The change's text doubles as the key of its array, so it has to match one of the
            // three names created above; another name would add a fourth member. A side that lacks
            // the entry gives a null size: an added entry usually has no size_a.
            j[std::string(to_string(d.change))].push_back(Json{{"namespace", d.ns},
                                                               {"id", d.id},
                                                               {"type", t ? Json(*t) : Json(nullptr)},
                                                               {"size_a", d.a ? Json(d.a->size) : Json(nullptr)},
                                                               {"size_b", d.b ? Json(d.b->size) : Json(nullptr)}});
          }
          print_json(j);
        } else {
          // The lines are gathered and written in one go, past the stdio buffer. An id without a
          // known type shows "-", and a reason follows in brackets when there is one.
          std::string text;
          for (const auto& d : *out) {
            auto t = type_name_for(d.ns, d.id);
            text += fmt::format("{} {} 0x{:08X} {}{}\n", to_string(d.change), d.ns, d.id, t ? *t : "-",
                                d.why.empty() ? "" : " (" + d.why + ")");
          }
          write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        status("{} added, {} removed, {} changed", counts[0], counts[1], counts[2]);
        // Differences give status 1 without an error line, so a script can tell them from trouble
        // by the status alone.
        return out->empty() ? EXIT_OK : EXIT_FAILED;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
