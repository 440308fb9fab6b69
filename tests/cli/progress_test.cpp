// Long work shows a progress bar only on a terminal, -v lists each entry, --quiet hides the bar
// and the status lines; warnings and errors show whatever the verbosity.
#include <gtest/gtest.h>

#include <cstdlib>

#include "progress.hpp"
#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_test;

namespace {

// Checks the progress bar and the verbosity options in three ways: with the command's output
// captured, with the command on a pseudo-terminal made by `script`, and by calling
// Progress::render with fixed numbers. A carriage return is the sign of a drawn bar, so it must be
// absent from the captured runs and present on the terminal.
TEST(CliProgress, OffATerminalNoBarVerboseListsEntriesQuietSaysNothing) {
  SampleWorldDir w;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;  // lines standard error holds
    // Such cases list no fragments, as standard error must be exactly empty.
    bool quiet;                     // standard error empty
  };
  // The options stand both before and after the subcommand, so either position has to work.
  const Case cases[] = {
      {{"extract", w.portal, "--type", "Texture", "-o", w / "x", "-v"},
       {"eor/portal/06000001.bin (4124 bytes)", "eor/portal/0600000A.bin", "extracted 10 entries"}, false},
      {{"export", w.portal, "--type", "Texture", "-o", w / "e", "--verbose"},
       {"06000001.png: PNG 64x64", "0600000A.png: PNG", "exported 10 entries"}, false},
      {{"-v", "pack", "-o", w / "p.ksa", w.portal}, {"eor/portal 0x01000001 (1439 bytes)", "packed 59 entries"}, false},
      {{"verify", w.cell, "-v"}, {"eor/cell 0xA9B4FFFF (251 bytes)"}, false},
      {{"extract", w.portal, "--type", "Texture", "-o", w / "y"}, {"extracted 10 entries"}, false},
      {{"extract", w.portal, "--type", "Texture", "-o", w / "q", "-q"}, {}, true},
      {{"--quiet", "export", w.portal, "--type", "Texture", "-o", w / "eq"}, {}, true},
      {{"pack", "-o", w / "q.ksa", w.portal, "--quiet"}, {}, true},
      {{"export", w.portal, "0x06000001", "-o", w / "one.png", "-q"}, {}, true},
      {{"sample-world", "-o", w / "again", "-q"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a bar off a terminal: " << r.err;
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << " in " << r.err;
    if (c.quiet) {
      EXPECT_EQ(r.err, "");
    }
  }
  // Without -v nothing lists entries; --quiet keeps warnings and errors.
  auto plain = run_cli({"pack", "-o", w / "plain.ksa", w.portal});
  // The verbose pack above prints this id, so its absence here shows that -v alone brings the
  // listing.
  EXPECT_EQ(plain.err.find("0x01000001"), std::string::npos) << plain.err;
  auto failed = run_cli({"export", w.portal, "0x06000001", "-o", w / "one.png", "-q", "--namespace", "eor/cell"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("error: "), std::string::npos);
  // Asking for both quiet and verbose is a usage error, hence 2 and not 1.
  EXPECT_EQ(run_cli({"ls", w.portal, "-q", "-v"}).status, 2);
}

TEST(CliProgress, OnATerminalTheBarShowsEntriesBytesAndRateAndEndsItsLine) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `script` to make a terminal";
  SampleWorldDir w;
  // `script` runs the command on a pseudo-terminal; the bar is shown at once.
  auto on_tty = [&](const std::vector<std::string>& args) {
    // The inner redirection is quoted with the command, so only its standard output is dropped and
    // its standard error still reaches the terminal. The last /dev/null is the file in which
    // `script` would keep its record; -e passes on the command's exit status.
    return run_shell("KESTRINE_PROGRESS_DELAY=0 script -qec " + quote(cli_line(args) + " >/dev/null") +
                     " /dev/null");
  };
  for (const auto& args : {std::vector<std::string>{"export", w.portal, "--type", "Texture", "-o", w / "e"},
                           std::vector<std::string>{"pack", "-o", w / "p.ksa", w.portal, w.cell},
                           std::vector<std::string>{"extract", w.portal, "-o", w / "x"},
                           std::vector<std::string>{"verify", w.portal}}) {
    SCOPED_TRACE(args[0]);
    auto r = on_tty(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" entries, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/s"), std::string::npos) << r.out;
    // The last drawing ends its line: nothing that follows is written over it.
    const auto last = r.out.rfind('\r', r.out.find_last_not_of("\r\n"));
    // Trailing line ends are skipped first, because a terminal turns a newline into "\r\n" and
    // that carriage return would be taken for the last drawing. In "\rA\rB\r\n" the one before B
    // is found, and a newline must follow it.
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(r.out.find('\n', last), std::string::npos) << r.out;
  }
  auto quiet = on_tty({"export", w.portal, "--type", "Texture", "-o", w / "q", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(CliProgress, TheLineFitsTheTerminalAndSaysWhatIsDone) {
  using kestrine_cli::Progress;
  struct Case {
    std::uint64_t done, total, bytes, total_bytes;
    double seconds;
    int width;
    std::vector<std::string> says;
  };
  // In the first case 500 entries in 1 s leave 29500 at 500/s, so 59 s. In the third the totals
  // are 0, so just the count is expected, and 7 entries in 2 s, 3.5/s, show as 4/s. The fourth has
  // no elapsed time to divide by and only its length is checked.
  const Case cases[] = {
      {500, 30000, 5u << 20, 300u << 20, 1.0, 100, {"500/30000 entries", "5.0 MiB of 300.0 MiB", "500/s", "59 s left", "["}},
      {30000, 30000, 300u << 20, 300u << 20, 10.0, 100, {"30000/30000 entries", "3000/s", "30.0 MiB/s"}},
      {7, 0, 2048, 0, 2.0, 80, {"7 entries", "2 KiB", "4/s"}},
      {1, 2, 0, 0, 0.0, 20, {}},
      {10, 1000000000, 1u << 30, 0, 0.5, 40, {"10/1000000000"}},
  };
  for (const auto& c : cases) {
    const auto line = Progress::render("export", c.done, c.total, c.bytes, c.total_bytes, c.seconds, c.width);
    // Strictly shorter than the terminal, which leaves the last column free even when the numbers
    // are long, as in the 40-column case.
    EXPECT_LT(static_cast<int>(line.size()), c.width) << line;
    for (const auto& s : c.says) EXPECT_NE(line.find(s), std::string::npos) << s << " in " << line;
  }
}

}  // namespace
