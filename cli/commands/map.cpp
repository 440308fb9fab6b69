// map: the whole outdoor world of the sources as one PNG.
#include <fmt/format.h>

#include <chrono>

#include "command.hpp"
#include "image_out.hpp"
#include "output.hpp"
#include "kestrine_dat/derived/world_map.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {
namespace {

using namespace kestrine_dat;

// Settles the output and checks the namespace before rendering, then renders, encodes and writes.
// The image and its PNG are both held whole in memory before the write.
KESTRINE_REGISTER(register_command(Command{
    "map",
    "Draws every landblock of the sources as one image: terrain types coloured, roads and water marked, heights "
    "hill-shaded, missing landblocks transparent",
    103,
    [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE", *sources, "cell databases, archives and directories, first source first")->required();
      sub.add_option("-o,--output", *out,
                     "the PNG to write (2048 x 2048, north up, 8 pixels a landblock); a directory receives map.png; "
                     "- for standard output")
          ->required();
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace an existing file whose bytes differ");
      sub.add_option("--namespace", *ns, "namespace of the landblocks (default eor/cell)");
      add_jobs_option(sub, *jobs);
      // By this formula landblock 0x0102 covers columns 8 to 15 and rows 2024 to 2031, since
      // (255-2)*8 is 2024. The 256 landblocks of 8 pixels a side make up the 2048.
      sub.footer(
          "Landblock 0xXXYY covers pixel columns XX*8 to XX*8+7 and rows (255-YY)*8 to (255-YY)*8+7. Each pixel is "
          "the height the seamless terrain (terrain --seamless at factor 4, as serve's 3D view) has at that control "
          "point.");
      return [=]() -> int {
        const OutputSpec spec{"map", {"png"}, "map", "map.png"};
        auto target = resolve_output(*out, spec, *sources);
        if (!target) return target.error();
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        const std::string space = ns->value_or(std::string(EOR_CELL_NAMESPACE));
        // Stops here when the namespace is missing, so that the user is told what to give instead
        // of waiting for a map with nothing to draw.
        if (!check_namespace(*srcs, space)) {
          return fail_text(fmt::format("no source holds namespace {}; give a cell database (or --namespace)", space));
        }
        // Timing starts after the sources are open, so the reported seconds cover rendering,
        // encoding and writing. A steady clock is not affected when the system time is changed.
        const auto start = std::chrono::steady_clock::now();
        WorldMapOptions options;
        options.workers = *jobs;
        // Warnings go to standard error because the PNG itself may be going to standard output.
        options.warn = [](const std::string& w) { fmt::print(stderr, "warning: {}\n", w); };
        auto map = render_world_map(*srcs->resolver, space, options);
        if (!map) return fail(map.error());
        auto png = encode_png(map->width, map->height, PngPixels::Rgba8, map->rgba);
        if (!png) return fail(png.error());
        if (auto w = write_output(*target, *png, *force); w != EXIT_OK) return w;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The unreadable count is mentioned only when it is not zero.
        status("{}: {}x{} map of {} landblocks{} in {:.2f} s", target->label(), map->width, map->height,
                   map->landblocks, map->unreadable ? fmt::format(" ({} unreadable, left transparent)", map->unreadable) : "",
                   seconds);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
