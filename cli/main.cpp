#include <cstdio>
#include <exception>

#include "command.hpp"
#include "sources.hpp"

#ifndef KESTRINE_VERSION
#define KESTRINE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  using namespace kestrine_cli;
  try {
    CLI::App app{"kestrine: read, convert and repackage game content (DAT databases and KSA archives)",
                 "kestrine"};
    app.set_version_flag("--version", std::string("kestrine ") + KESTRINE_VERSION);
    app.require_subcommand(1);
    std::vector<std::pair<CLI::App*, std::function<int()>>> runs;
    for (const auto* c : commands()) {
      auto* sub = app.add_subcommand(c->name, c->help);
      runs.emplace_back(sub, c->setup(*sub));
      add_archive_options(*sub);
    }
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      app.exit(e);
      return EXIT_USAGE;
    }
    for (auto& [sub, run] : runs) {
      if (sub->parsed()) return run();
    }
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return EXIT_FAILED;
  }
}
