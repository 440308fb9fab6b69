// Help that teaches, through the built command.
#include <gtest/gtest.h>

#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_test;

// Runs the command's help in each form it takes and checks the wording, exit status and output
// against what users are told to type. The first test reads the help text, the second feeds the
// type and kind names to ls and dump, and the third takes the man page and the completion script
// and runs the script in a real bash. The tests share no state, so they can run in any order.
TEST(CommandHelp, EveryCommandTeachesItsVocabulary) {
  auto top = run_cli({"--help"});
  ASSERT_EQ(top.status, 0);
  for (const auto* part : {"NAMESPACE=PATH", "eor/portal", "eor/cell", "Exit status", "Examples", "0x"}) {
    EXPECT_NE(top.out.find(part), std::string::npos) << part;
  }
  // This list is kept by hand: a command left out of it has its help text unchecked here.
  for (const auto* command : {"info", "ls", "cat", "extract", "verify", "pack", "parse", "dump", "export", "diff"}) {
    SCOPED_TRACE(command);
    auto a = run_cli({command, "--help"});
    auto b = run_cli({"help", command});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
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
  // Without this check, two empty listings would compare equal below and prove nothing.
  ASSERT_FALSE(textures.empty());
  for (const auto* name : {"texture", "TEXTURE", "Texture"}) {
    EXPECT_EQ(run_cli({"ls", world.portal, "--type", name}).out, textures) << name;
  }
  const auto models = run_cli({"ls", world.portal, "--type", "Model"}).out;
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(run_cli({"ls", world.portal, "--type", "gfx_obj"}).out, models);
  const auto dumped = run_cli({"dump", world.portal, "0x01000001"}).out;
  ASSERT_FALSE(dumped.empty());
  for (const auto* kind : {"gfx_obj", "GFX_OBJ", "Model", "model"}) {
    EXPECT_EQ(run_cli({"dump", world.portal, "0x01000001", "--as", kind}).out, dumped) << kind;
  }
  auto table = run_cli({"dump", world.portal, "0x01000001", "--as", "Table"});
  EXPECT_EQ(table.status, 2);
  EXPECT_NE(last_line(table.err).find("no single KIND parses every Table entry"), std::string::npos) << table.err;
}

TEST(CommandHelp, ManPageAndCompletionComeFromTheHelp) {
  auto man = run_cli({"help", "--man"});
  ASSERT_EQ(man.status, 0);
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(man.out.rfind(".TH KESTRINE 1", 0), 0u);
  EXPECT_NE(man.out.find(".SS verify"), std::string::npos);
  auto completion = run_cli({"help", "--bash-completion"});
  ASSERT_EQ(completion.status, 0);
  EXPECT_NE(completion.out.find("complete -o filenames -F _kestrine kestrine"), std::string::npos);
  // The script loads in bash and completes commands and vocabularies.
  TempDir dir;
  write_file(dir / "k.bash", bytes_of(completion.out));
  // Tab completion is imitated by setting the variables bash would set and calling the function
  // directly. COMP_CWORD is the index of the word being completed: 1 is "ver" in the first call, 3
  // is "Tex" in the second. Each echo prints one line of candidates, so a second match would
  // change the expected output.
  auto r = run_shell("bash -c " + quote("source " + (dir / "k.bash").string() +
                                        "; COMP_WORDS=(kestrine ver); COMP_CWORD=1; _kestrine; echo ${COMPREPLY[*]};"
                                        " COMP_WORDS=(kestrine ls --type Tex); COMP_CWORD=3; _kestrine;"
                                        " echo ${COMPREPLY[*]}"));
  EXPECT_EQ(r.out, "verify\nTexture\n") << r.err;
  // The build made both, for cmake --install.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTRINE_BINARY_DIR) / "kestrine.1"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTRINE_BINARY_DIR) / "kestrine.bash"));
}
