// Outputs that are inputs, and temporary files that replace an output only when committed.
#include "kestrine_dat/packing/output_file.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::bytes_of;
using kestrine_test::read_file;
using kestrine_test::TempDir;
using kestrine_test::write_file;

// Identity counts here, not content: links to a file are that file, while an equal copy is another
// one.
TEST(OutputFile, SameFileIsTheSameDeviceAndInode) {
  TempDir dir;
  write_file(dir / "a.bin", bytes_of("a"));
  write_file(dir / "b.bin", bytes_of("a"));  // equal bytes, another file
  std::filesystem::create_hard_link(dir / "a.bin", dir / "hard.bin");
  std::filesystem::create_symlink(dir / "a.bin", dir / "soft.bin");
  // The directory has to exist for the path sub/../a.bin to resolve to a.bin.
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::filesystem::path other;
    bool same;
  };
  const std::vector<Case> cases{
      {dir / "a.bin", true},  {dir / "hard.bin", true},     {dir / "soft.bin", true},
      {dir / "sub/../a.bin", true}, {dir / "b.bin", false}, {dir / "missing.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other.string());
    EXPECT_EQ(same_file(dir / "a.bin", c.other), c.same);
    // The order of the arguments must not matter, also when one of the files is missing.
    EXPECT_EQ(same_file(c.other, dir / "a.bin"), c.same);
  }
  // A missing file has no identity to compare, so it does not even match itself.
  EXPECT_FALSE(same_file(dir / "missing.bin", dir / "missing.bin"));
  // Both hard.bin and a.bin match; the one listed first is returned, spelled as it was given.
  EXPECT_EQ(same_file_among(dir / "soft.bin", {dir / "b.bin", dir / "hard.bin", dir / "a.bin"}), dir / "hard.bin");
  EXPECT_FALSE(same_file_among(dir / "b.bin", {dir / "a.bin", dir / "missing.bin"}));
  auto refused = refuse_output_that_is_input(dir / "hard.bin", {dir / "a.bin"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Other error: " + (dir / "hard.bin").string() + ": the output is the input " +
                                             (dir / "a.bin").string() + "; write to another path");
  // An output that does not exist yet cannot be an input, so it is accepted.
  EXPECT_TRUE(refuse_output_that_is_input(dir / "new.bin", {dir / "a.bin"}));
}

TEST(OutputFile, ATemporaryFileReplacesTheOutputOnlyWhenCommitted) {
  TempDir dir;
  const auto out = dir / "out.bin";
  write_file(out, bytes_of("old"));
  std::filesystem::path kept;
  {
    // The destructor does the cleaning up, so each case sits in a block of its own and its results
    // are checked after the block ends.
    TempFileBeside temp(out);
    EXPECT_EQ(temp.final_path(), out);
    EXPECT_EQ(temp.path().parent_path(), dir.path());
    // A result of 0 from rfind with position 0 means the name starts with this prefix, as in
    // .out.bin.<something>.tmp.
    EXPECT_EQ(temp.path().filename().string().rfind(".out.bin.", 0), 0u);
    EXPECT_EQ(temp.path().extension(), ".tmp");
    EXPECT_FALSE(std::filesystem::exists(temp.path()));  // the caller makes it
    // Two objects for one output get different names, so they cannot overwrite each other's file.
    // The unnamed one is destroyed at the end of this statement, before anything is written.
    EXPECT_NE(TempFileBeside(out).path(), temp.path());
    write_file(temp.path(), bytes_of("new"));
    // The path is copied because temp is gone by the time it is checked.
    kept = temp.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));  // removed unless committed
  EXPECT_EQ(read_file(out), bytes_of("old"));
  {
    TempFileBeside temp(out);
    write_file(temp.path(), bytes_of("discarded"));
    // After discard the file is gone at once, without waiting for the destructor, and path() can
    // still be asked.
    temp.discard();
    EXPECT_FALSE(std::filesystem::exists(temp.path()));
  }
  {
    TempFileBeside temp(out);
    write_file(temp.path(), bytes_of("new"));
    ASSERT_TRUE(temp.commit());
    kept = temp.path();
  }
  EXPECT_EQ(read_file(out), bytes_of("new"));
  EXPECT_FALSE(std::filesystem::exists(kept));
  // A rename that fails names the output, and the temporary file still goes.
  std::filesystem::create_directory(dir / "full");
  // The file inside keeps the directory from being replaced, so the rename in commit fails.
  write_file(dir / "full/x", bytes_of("x"));
  {
    TempFileBeside temp(dir / "full");  // a file cannot replace a directory that holds files
    write_file(temp.path(), bytes_of("new"));
    auto r = temp.commit();
    ASSERT_FALSE(r);
    const auto* p = r.error().get<DatError::PathError>();
    ASSERT_NE(p, nullptr);
    // The error names the path the caller asked for, not the temporary one.
    EXPECT_EQ(p->path, dir / "full");
    kept = temp.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}
