// Nothing of the user's is lost and every failure names its file and the way out: outputs
// that are inputs, Ctrl-C during a pack, full disks, files that are not sources, ids that are
// not there.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "kestrine_dat/containers/dat_writer.hpp"
#include "shell.hpp"
#include "test_support.hpp"

// Runs the built command as a child process and judges it by its exit status, its standard error
// and the files it leaves behind. Most tests are tables of argument lists run in a loop, with
// SCOPED_TRACE labelling the row that failed. Status 1 stands for an operation that failed, 2 for
// a command line that was not accepted. The interrupt test spawns the binary itself instead of
// using run_cli, because it needs the process id while the pack is still running. Each test builds
// its own directory, so the tests do not depend on one another's order.
extern char** environ;

using namespace kestrine_dat;
using namespace kestrine_test;

namespace {

// Looks at the direct children of dir only and goes by the last suffix, so big.ksa.tmp counts and
// big.tmp.ksa does not. Only the name is examined, so an entry that vanishes after being listed
// does no harm.
bool any_temporary_file(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

}  // namespace

TEST(CommandSafety, RefusesToWriteOverAnInput) {
  SampleWorldDir world;
  // Two more names for one file. The symbolic link resolves to the original path, but the hard
  // link is a path in its own right, so comparing resolved paths would not catch it.
  std::filesystem::create_hard_link(world.portal, world / "hardlink.dat");
  std::filesystem::create_symlink(world.portal, world / "symlink.dat");
  const auto before = read_file(world.portal);
  struct Case {
    std::vector<std::string> args;
  };
  // The input is met as the first source, as the second, behind a NAMESPACE= prefix and through
  // both links.
  const std::vector<Case> cases{
      {{"pack", "-o", world.portal, world.portal}},
      {{"pack", "-o", world / "hardlink.dat", world.portal, world.cell}},
      {{"pack", "-o", world / "symlink.dat", world.cell, world.portal}},
      {{"pack", "-o", world.portal, "eor/portal=" + world.portal}},
      {{"export", world.portal, "0x06000001", "-o", world / "symlink.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -o " + c.args[2]);
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(last_line(r.err).find("the output is the input"), std::string::npos) << r.err;
    // Read through the original name: a write or truncation through either link would show here
    // too.
    EXPECT_EQ(read_file(world.portal), before);
    EXPECT_FALSE(any_temporary_file(world.dir.path()));
  }
  // Extracting into a directory source is refused as well.
  ASSERT_EQ(run_cli({"extract", world.portal, "-o", world / "mod", "0x06000001"}).status, 0);
  // Here the output lies below the source instead of being the source, hence a different message
  // from the table's.
  auto r = run_cli({"extract", world / "mod", "-o", world / "mod/again"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("inside the input directory"), std::string::npos) << r.err;
}

TEST(CommandSafety, InterruptedPackLeavesNoTemporaryFile) {
  TempDir dir;
  // Enough incompressible content that the pack is still writing when interrupted.
  DatWriter w;
  std::mt19937_64 rng(7);
  // 1536 entries of 64 KiB make 96 MiB; the fixed seed gives the same content on each run.
  for (std::uint32_t i = 0; i < 1536; ++i) ASSERT_TRUE(w.add_file(0x06000000 + i, random_bytes(rng, 64 * 1024)));
  ASSERT_TRUE(w.write(dir / "big.dat"));
  const auto out = (dir / "big.ksa").string();
  // Both passes use the same output path, so the second relies on the first leaving nothing
  // behind: a stale .tmp file would end its wait at once.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::vector<std::string> args{KESTRINE_CLI, "pack", "-o", out, (dir / "big.dat").string()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn;
    // the list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success. The child gets this
    // process's environment.
    ASSERT_EQ(::posix_spawn(&pid, KESTRINE_CLI, nullptr, nullptr, argv.data(), environ), 0);
    // Wait for the temporary file to appear, then interrupt.
    bool seen = false;
    // Up to 20000 polls a millisecond or more apart, so a pack that never shows a temporary file
    // holds the test for at least 20 seconds.
    for (int i = 0; i < 20000 && !seen; ++i) {
      seen = any_temporary_file(dir.path());
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, sig);
    int status = 0;
    // Until this call reaps the child its process id cannot be reused, so the signal above cannot
    // reach another process even if the pack has already ended.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Losing the race is no failure. The skip returns from the whole test, so a skip on SIGINT
    // leaves SIGTERM untried.
    if (!seen || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) GTEST_SKIP() << "the pack finished first";
    // The process must die of the signal itself; cleaning up and then exiting with a status such
    // as 130 would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_FALSE(any_temporary_file(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(CommandSafety, AFailedStandardOutputIsAFailure) {
  SampleWorldDir world;
  const std::vector<std::vector<std::string>> cases{
      {"ls", world.portal, world.cell},
      {"ls", world.portal, "--json"},
      {"ls", world.portal, "--long"},
      {"info", world.portal},
      {"cat", world.portal, "0x06000001"},
      {"dump", world.portal, "0x06000001"},
      {"verify", world.portal},
      {"export", world.portal, "0x06000001", "-o", "-"},
      {"diff", world.portal, world.cell},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    // On Linux each write to /dev/full fails with "no space left". Short output may sit in a
    // buffer until the last flush, so the command has to notice a failure there as well.
    auto r = run_shell(cli_line(args) + " >/dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    // For diff the status proves nothing by itself, since 1 also means that the sources differ;
    // this line tells the two apart.
    EXPECT_EQ(last_line(r.err).rfind("error: cannot write to standard output", 0), 0u) << r.err;
  }
}

TEST(CommandSafety, FilesThatAreNotSourcesAreNamed) {
  TempDir dir;
  std::mt19937_64 rng(3);
  write_file(dir / "empty.bin", {});
  write_file(dir / "random.bin", random_bytes(rng, 100000));
  // Only the eight-byte PNG signature is real; random bytes follow it.
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto tail = random_bytes(rng, 2000);
  png.insert(png.end(), tail.begin(), tail.end());
  write_file(dir / "picture.png", png);
  write_file(dir / "README.md", bytes_of(std::string(5000, '#') + " a text file\n"));
  std::filesystem::create_directory(dir / "emptydir");
  for (const auto* name : {"empty.bin", "random.bin", "picture.png", "README.md", "emptydir"}) {
    for (const auto* command : {"info", "ls", "verify"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      const auto path = (dir / name).string();
      auto r = run_cli({command, path});
      EXPECT_EQ(r.status, 1) << r.err;
      // rfind with position 0 is a "starts with" test. The reason after the last colon is left
      // free, as it varies with the file.
      EXPECT_EQ(last_line(r.err).rfind("error: " + path + ": not a DAT database or KSA archive: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("std::"), std::string::npos);
    }
  }
  // A missing file names its path; so does a directory given where a record file is read.
  auto missing = run_cli({"ls", (dir / "nothing.dat").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(last_line(missing.err).find((dir / "nothing.dat").string()), std::string::npos);
  auto parse_dir = run_cli({"parse", "--as", "gfx_obj", (dir / "emptydir").string()});
  EXPECT_EQ(parse_dir.status, 1);
  EXPECT_NE(last_line(parse_dir.err).find((dir / "emptydir").string()), std::string::npos) << parse_dir.err;
  EXPECT_EQ(parse_dir.err.find("std::"), std::string::npos);
}

TEST(CommandSafety, MissingIdsAreNotFoundWithAHint) {
  SampleWorldDir world;
  struct Case {
    std::vector<std::string> args;
    std::string hint;  // expected on standard error before the error line
    std::string error;
  };
  // The landblock is in the cell database, but --namespace confines the lookup to eor/portal, so
  // the hint names the namespace that has it. 0x12345678 is in neither database.
  const std::vector<Case> cases{
      {{"cat", world.portal, world.cell, "0xA9B4FFFF", "--namespace", "eor/portal"}, "add --namespace eor/cell",
       "error: File ID A9B4FFFF not found in provider"},
      {{"dump", world.portal, world.cell, "0xA9B4FFFF", "--namespace", "eor/portal"}, "add --namespace eor/cell",
       "error: File ID A9B4FFFF not found in provider"},
      {{"dump", world.portal, "0x12345678"}, "is in no namespace of the given sources",
       "error: File ID 12345678 not found in provider"},
      {{"export", world.portal, world.cell, "0x12345678", "-o", world / "x.png"}, "is in no namespace",
       "error: File ID 12345678 not found in provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    // The last line must equal the error exactly, which does not contain the hint, so the hint has
    // to stand on an earlier line.
    EXPECT_EQ(last_line(r.err), c.error);
  }
}

TEST(CommandSafety, UsageErrorsSayWhatIsAccepted) {
  SampleWorldDir world;
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // in the last line, which begins with "error: "
  };
  // Several rows sit just past a limit: 4294967296 is 2^32, 0x123456789 has nine digits, and 1025
  // is one thread too many.
  const std::vector<Case> cases{
      {{"cat", world.portal, "0xZZ"}, "an id is 0x and up to eight hex digits"},
      {{"cat", world.portal, "4294967296"}, "a decimal number below 2^32"},
      {{"cat", world.portal, "0x123456789"}, "up to eight hex digits"},
      {{"extract", world.portal, "-o", world / "x", "--jobs", "-1"},
       "--jobs: takes a number of threads from 1 to 1024, or 0 for all cores"},
      {{"verify", world.portal, "--jobs", "1025"}, "from 1 to 1024, or 0 for all cores, not '1025'"},
      {{"ls", world.portal, "--type", "Nonsense"}, "unknown TYPE 'Nonsense'"},
      {{"lss", world.portal}, "did you mean 'ls'?"},
      {{"help", "lss"}, "did you mean 'ls'?"},
      {{"pack", "-o", "-", world.portal}, "needs a seekable file"},
      {{"export", world.portal, "0x06000001", "0x06000002", "-o", "-"}, "-o - takes one ID"},
      {{"info"}, "SOURCE... is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    const auto last = last_line(r.err);
    EXPECT_EQ(last.rfind("error: ", 0), 0u) << r.err;
    EXPECT_NE(last.find(c.expected), std::string::npos) << r.err;
    EXPECT_LE(last.size(), 400u) << "a usage error is a sentence, not a dump";
  }
}

TEST(CommandSafety, ManifestsAndNamespacesThatKeepNothingAreReported) {
  SampleWorldDir world;
  const auto out = world / "boot.ksa";
  // The spawn is the upper half of a landblock id: 0x0101 becomes 0x0101FFFF. A manifest that
  // keeps nothing there is only a warning, and the pack still succeeds.
  auto warned = run_cli({"pack", "-o", out, world.portal, world.cell, "--manifest", "boot", "--spawn", "0x0101"});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.err.find("warning: the boot manifest keeps nothing of eor/cell 0x0101FFFF and the landblocks around it"), std::string::npos)
      << warned.err;
  // With --strict the same finding becomes the closing error and the status 1.
  auto strict = run_cli({"pack", "-o", out, world.portal, world.cell, "--manifest", "boot", "--spawn", "0x0101",
                         "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(last_line(strict.err).rfind("error: the boot manifest keeps nothing", 0), 0u) << strict.err;
  // Only the portal database: the landblocks around a real spawn are missing.
  auto half = run_cli({"pack", "-o", out, world.portal, "--manifest", "boot", "--spawn", "0xA9B4"});
  EXPECT_NE(half.err.find("warning: the boot manifest keeps nothing of eor/cell 0xA9B4FFFF and the landblocks around it"), std::string::npos)
      << half.err;
  // The counterpart to the run before: the same spawn with the cell database added draws no
  // warning.
  auto whole = run_cli({"pack", "-o", out, world.portal, world.cell, "--manifest", "boot", "--spawn", "0xA9B4"});
  EXPECT_EQ(whole.err.find("warning"), std::string::npos) << whole.err;

  // An unknown namespace leaves ls with status 0, so the warning, which lists the namespaces that
  // do exist, is what tells a slip from an empty source.
  auto ls = run_cli({"ls", world.portal, "--namespace", "eor/portl"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_NE(ls.err.find("warning: no source holds namespace 'eor/portl'; they hold: eor/portal"), std::string::npos)
      << ls.err;
  auto pack = run_cli({"pack", "-o", out, world.portal, "--namespace", "eor/portl", "--strict"});
  EXPECT_EQ(pack.status, 1);
}
