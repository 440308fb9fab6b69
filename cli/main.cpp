/*
 * Builds the kestrine command line, runs the chosen subcommand and turns the outcome into an exit
 * status. Each registered command first declares its options on a CLI11 subcommand and hands back
 * a function, which is called only after parsing has filled those options. Results pass through
 * finish, which flushes standard output and lets a failed write there override the status, except
 * for a usage error. Global switches are applied between parsing and running.
 */
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "command.hpp"
#include "sources.hpp"
#include "help.hpp"
#include "output.hpp"

#ifndef KESTRINE_VERSION
#define KESTRINE_VERSION "0.0.0"
#endif

namespace {

using namespace kestrine_cli;

// A failed write to standard output (a full disk, a closed pipe) fails the command.
int finish(int status) {
  // Buffered text may fail only at this flush, so it comes before the check. A failure noted
  // earlier keeps its errno.
  if (std::fflush(stdout) != 0 && !stdout_failure()) note_stdout_failure(errno);
  if (auto err = stdout_failure(); err && status != EXIT_USAGE) {
    std::fprintf(stderr, "error: cannot write to standard output: %s\n", std::strerror(*err));
    return EXIT_FAILED;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  install_signal_cleanup();
  try {
    CLI::App app{"kestrine: read, convert and repackage game content (DAT databases and KSA archives)",
                 "kestrine"};
    app.set_version_flag("--version", std::string("kestrine ") + KESTRINE_VERSION);
    bool debug = false;
    app.add_flag("--debug", debug, "error lines keep the source file and line of each field context")
        ->configurable(false);
    bool quiet = false;
    bool verbose = false;
    app.add_flag("-q,--quiet", quiet, "no progress bar and no status lines; warnings and errors still show")
        ->configurable(false);
    app.add_flag("-v,--verbose", verbose, "pack, extract, export and verify list each entry on standard error")
        ->configurable(false);
    // --debug, --quiet and --verbose may also follow the command's name.
    app.fallthrough();
    app.require_subcommand(1);
    // Ties each subcommand to its function, so the loops below can find the one that was parsed.
    std::vector<std::pair<CLI::App*, std::function<int()>>> runs;
    for (const auto* c : commands()) {
      auto* sub = app.add_subcommand(c->name, c->help);
      runs.emplace_back(sub, c->setup(*sub));
      add_archive_options(*sub);
    }
    app.add_subcommand("help",
                       "Describes the command, or one COMMAND: 'kestrine help COMMAND'; 'kestrine help --man' prints "
                       "the man page and 'kestrine help --bash-completion' the bash completion script");
    apply_help(app);

    // A first word that is no option is looked at before CLI11 sees it: "help" and unknown names
    // both go to run_help. With an option in front, as in "kestrine -q pack", this step is
    // skipped.
    if (argc >= 2 && argv[1][0] != '-') {
      const std::string word = argv[1];
      if (word == "help") return finish(run_help(app, std::vector<std::string>(argv + 2, argv + argc)));
      const auto names = command_names(app);
      if (std::find(names.begin(), names.end(), word) == names.end()) return finish(run_help(app, {word}));
    }

    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& e) {
      return finish(app.exit(e));
    } catch (const CLI::ParseError& e) {
      if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp" || e.get_name() == "CallForVersion") {
        return finish(app.exit(e));
      }
      std::string where = "kestrine --help";
      // An error inside a subcommand points at that command's own help page.
      for (auto& [sub, run] : runs) {
        if (sub->parsed()) where = fmt::format("kestrine help {}", sub->get_name());
      }
      std::fflush(stdout);
      std::fprintf(stderr, "Run '%s' for the accepted forms and examples.\n", where.c_str());
      std::fprintf(stderr, "error: %s\n", e.what());
      return EXIT_USAGE;
    }
    // The flags hold their values only once parse has returned.
    set_debug_output(debug);
    if (quiet && verbose) return finish(usage("--quiet and --verbose contradict each other; give one"));
    set_verbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    for (auto& [sub, run] : runs) {
      if (sub->parsed()) return finish(run());
    }
    // std::bad_alloc derives from std::exception, so its handler has to stand first.
    return EXIT_USAGE;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "error: out of memory\n");
    return EXIT_FAILED;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: internal failure: %s\n", e.what());
    return EXIT_FAILED;
  }
}
