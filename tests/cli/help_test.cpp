// Help that teaches, through the built command.
#include <gtest/gtest.h>

#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_test;

// Holds the command's help to what users rely on: the --help and help texts, the names that
// options accept, the man page and the bash completion script. Texts are searched for key parts,
// so wording around them can change freely. The page and the script are also put to use, one
// rendered by man and the other sourced in bash, because text that looks right may still fail
// there. Each test makes its own runs and temporary files, so their order does not matter.
TEST(CommandHelp, EveryCommandTeachesItsVocabulary) {
  auto top = run_cli({"--help"});
  ASSERT_EQ(top.status, 0);
  for (const auto* part : {"NAMESPACE=PATH", "eor/portal", "eor/cell", "Exit status", "Examples", "0x"}) {
    EXPECT_NE(top.out.find(part), std::string::npos) << part;
  }
  for (const auto* command : {"info", "ls", "cat", "extract", "verify", "pack", "parse", "dump", "export", "diff"}) {
    // Adds the command's name to any failure in this round of the loop, including those that do
    // not print it themselves.
    SCOPED_TRACE(command);
    auto a = run_cli({command, "--help"});
    auto b = run_cli({"help", command});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    // Both ways of asking must print the same text, which is why only a.out is searched below.
    EXPECT_EQ(a.out, b.out);
    for (const auto* part : {"NAMESPACE=PATH", "up to eight hex digits", "Exit status", "Examples:"}) {
      EXPECT_NE(a.out.find(part), std::string::npos) << part;
    }
  }
  auto ls = run_cli({"help", "ls"});
  EXPECT_NE(ls.out.find("SIZE is the size"), std::string::npos);
  EXPECT_NE(ls.out.find("LandblockInfo"), std::string::npos);
  EXPECT_NE(ls.out.find("gfx_obj"), std::string::npos);
  EXPECT_NE(run_cli({"help", "dump"}).out.find("setup_model"), std::string::npos);
}

TEST(CommandHelp, BothVocabulariesInAnyCase) {
  SampleWorldDir world;
  const auto textures = run_cli({"ls", world.portal, "--type", "Texture"}).out;
  // An empty listing would equal another empty listing, and the comparisons below would then pass
  // without proving that any name was understood. The two later ASSERT_FALSE lines guard in the
  // same way.
  ASSERT_FALSE(textures.empty());
  for (const auto* name : {"texture", "TEXTURE", "Texture"}) {
    EXPECT_EQ(run_cli({"ls", world.portal, "--type", name}).out, textures) << name;
  }
  const auto models = run_cli({"ls", world.portal, "--type", "Model"}).out;
  ASSERT_FALSE(models.empty());
  // The content type Model and the kind gfx_obj come from different vocabularies but must select
  // the same entries.
  EXPECT_EQ(run_cli({"ls", world.portal, "--type", "gfx_obj"}).out, models);
  const auto dumped = run_cli({"dump", world.portal, "0x01000001"}).out;
  ASSERT_FALSE(dumped.empty());
  for (const auto* kind : {"gfx_obj", "GFX_OBJ", "Model", "model"}) {
    EXPECT_EQ(run_cli({"dump", world.portal, "0x01000001", "--as", kind}).out, dumped) << kind;
  }
  // Table is a valid type, but its entries do not share one kind, so it cannot say how to parse
  // this one; the refusal is status 2.
  auto table = run_cli({"dump", world.portal, "0x01000001", "--as", "Table"});
  EXPECT_EQ(table.status, 2);
  EXPECT_NE(last_line(table.err).find("no single KIND parses every Table entry"), std::string::npos) << table.err;
}

TEST(CommandHelp, ManPageAndCompletionComeFromTheHelp) {
  auto man = run_cli({"help", "--man"});
  ASSERT_EQ(man.status, 0);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(man.out.rfind(".TH KESTRINE 1", 0), 0u);
  EXPECT_NE(man.out.find(".SS verify"), std::string::npos);
  auto completion = run_cli({"help", "--bash-completion"});
  ASSERT_EQ(completion.status, 0);
  EXPECT_NE(completion.out.find("complete -o filenames -F _kestrine kestrine"), std::string::npos);
  // The script loads in bash and completes commands and vocabularies.
  TempDir dir;
  write_file(dir / "k.bash", bytes_of(completion.out));
  // Bash normally fills COMP_WORDS and COMP_CWORD before it calls a completion function and reads
  // COMPREPLY after it. Here the script does this by hand: word 1, "ver", must give verify, and
  // word 3, "Tex", must give Texture. The quoting keeps ${COMPREPLY[*]} from the outer shell, so
  // that the inner bash expands it.
  auto r = run_shell("bash -c " + quote("source " + (dir / "k.bash").string() +
                                        "; COMP_WORDS=(kestrine ver); COMP_CWORD=1; _kestrine; echo ${COMPREPLY[*]};"
                                        " COMP_WORDS=(kestrine ls --type Tex); COMP_CWORD=3; _kestrine;"
                                        " echo ${COMPREPLY[*]}"));
  EXPECT_EQ(r.out, "verify\nTexture\n") << r.err;
  // The build made both, for cmake --install.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTRINE_BINARY_DIR) / "kestrine.1"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTRINE_BINARY_DIR) / "kestrine.bash"));
}

TEST(CommandHelp, ManPageFitsEightyColumnsWithExamplesAndEachCommandsNotes) {
  auto man = run_cli({"help", "--man"});
  ASSERT_EQ(man.status, 0);
  // Unfilled blocks (examples) are shown as written: none of their lines is wider than 80.
  bool unfilled = false;
  std::size_t start = 0;
  // Takes one line per round, also when the last has no newline: for "ab\ncd" the starts are 0 and
  // 3, then end becomes 5 and start 6, which ends the loop.
  while (start < man.out.size()) {
    auto end = man.out.find('\n', start);
    if (end == std::string::npos) end = man.out.size();
    const auto line = man.out.substr(start, end - start);
    start = end + 1;
    if (line == ".nf") unfilled = true;
    if (line == ".fi") unfilled = false;
    // Lines that begin with a dot are requests to the formatter and never appear on the page, so
    // their width does not count.
    if (unfilled && !line.starts_with(".")) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  // The page's source writes each hyphen of a command as \-, hence the doubled backslashes in
  // these strings.
  for (const auto* part : {".SH EXAMPLES", ".SS pack", "kestrine pack \\-o world.ksa portal.dat cell.dat",
                           "SIZE is the size the source", "Landblock 0xXXYY covers pixel columns",
                           "\\-\\-quiet", "\\-\\-output"}) {
    EXPECT_NE(man.out.find(part), std::string::npos) << part;
  }
  // As man shows it at 80 columns.
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "no man to render the page";
  TempDir dir;
  write_file(dir / "kestrine.1", bytes_of(man.out));
  // MANWIDTH fixes the width whatever the terminal, -P cat keeps a pager from waiting for keys,
  // and -l reads a file by path.
  auto shown = run_shell("MANWIDTH=80 man -P cat -l " + quote((dir / "kestrine.1").string()));
  ASSERT_EQ(shown.status, 0) << shown.err;
  // man reports formatting problems on standard error, so it must stay empty even when the status
  // is 0.
  EXPECT_EQ(shown.err, "");
  ASSERT_NE(shown.out.find("EXAMPLES"), std::string::npos);
  std::size_t lines = 0;
  start = 0;
  while (start < shown.out.size()) {
    auto end = shown.out.find('\n', start);
    if (end == std::string::npos) end = shown.out.size();
    const auto line = shown.out.substr(start, end - start);
    // Columns, not bytes: man hyphenates with U+2010.
    std::size_t columns = 0;
    // In UTF-8 every byte after a character's first has the form 10xxxxxx and is not counted.
    // U+2010 is E2 80 90, three bytes that add 1 + 0 + 0 columns.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LE(columns, 80u) << line;
    ++lines;
    start = end + 1;
  }
  // Shows that the loop had a full page to measure; the width check alone would pass on very short
  // output.
  EXPECT_GT(lines, 300u);
}

TEST(CommandHelp, HelpHelpAndCompletionOfferTheManPageAndTheScript) {
  auto help = run_cli({"help", "help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kestrine help --man"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("kestrine help --bash-completion"), std::string::npos) << help.out;
  TempDir dir;
  write_file(dir / "k.bash", bytes_of(run_cli({"help", "--bash-completion"}).out));
  // After "help --" exactly the two options are offered, on one line because [*] joins them with a
  // space; "--qu" completes to --quiet.
  auto r = run_shell("bash -c " + quote("source " + (dir / "k.bash").string() +
                                        "; COMP_WORDS=(kestrine help --); COMP_CWORD=2; _kestrine; echo ${COMPREPLY[*]};"
                                        " COMP_WORDS=(kestrine pack --qu); COMP_CWORD=2; _kestrine;"
                                        " echo ${COMPREPLY[*]}"));
  EXPECT_EQ(r.out, "--man --bash-completion\n--quiet\n") << r.err;
}
