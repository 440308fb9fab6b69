// -o means the same for every command: "-" is standard output where the output is one stream
// (and never a file named "-"), a directory receives the default name, the extension chooses the
// format, a missing directory is named without a temporary file's name, a different file is kept
// unless --force, status lines stay on standard error, and binary data reaches a terminal only
// with -o -.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_test;

namespace {

// The files under `dir`, as paths relative to it.
std::set<std::string> files_under(const std::filesystem::path& dir) {
  std::set<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

// What standard output must hold.
enum class Out { Nothing, Png, Glb, Some };

bool holds(const std::string& out, Out want) {
  switch (want) {
    case Out::Nothing: return out.empty();
    case Out::Png: return out.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
    case Out::Glb: return out.rfind("glTF", 0) == 0;
    case Out::Some: return !out.empty();
  }
  return false;
}

TEST(CliOutputRules, EveryCommandTakesMinusODirectoriesAndExtensionsAlike) {
  SampleWorldDir w;
  const auto o = w.dir / "out";  // emptied before each case
  const std::string O = o.string();
  const std::string P = w.portal, C = w.cell;
  // A texture as PNG, for repack.
  ASSERT_EQ(run_cli({"export", P, "0x06000001", "-o", w / "t.png"}).status, 0);
  ASSERT_EQ(run_cli({"cat", P, "0x04000001", "-o", w / "palette.bin"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;                        // in standard error
    Out out;                                 // standard output
    std::set<std::string> left;              // the files under O afterwards
    std::map<std::string, std::string> before = {};  // files under O before the run (kept unless --force)
  };
  const Case cases[] = {
      // -o - where the output is one stream; refused with the reason where it is not.
      {{"export", P, "0x06000001", "-o", "-"}, 0, "", Out::Png, {}},
      {{"normalmap", P, "0x06000001", "-o", "-"}, 0, "normal map of texture 0x06000001", Out::Png, {}},
      {{"map", C, "-o", "-"}, 0, "standard output: 2048x2048", Out::Png, {}},
      {{"terrain", C, "0xA9B4", "-o", "-"}, 0, "written to standard output", Out::Glb, {}},
      {{"kinematics", P, "-o", "-"}, 0, "2 motion tables", Out::Some, {}},
      {{"cat", P, "0x06000001", "-o", "-"}, 0, "", Out::Some, {}},
      {{"repack", "--as", "texture", w / "t.png", "--id", "0x06000009", "-o", "-"}, 0, "", Out::Some, {}},
      {{"extract", P, "0x06000001", "-o", "-"}, 2, "kestrine cat", Out::Nothing, {}},
      {{"sample-world", "-o", "-"}, 2, "two files", Out::Nothing, {}},
      {{"pack", "-o", "-", P}, 2, "needs a seekable file", Out::Nothing, {}},
      {{"export", P, "0x06000001", "0x06000002", "-o", "-"}, 2, "-o - takes one ID", Out::Nothing, {}},
      {{"terrain", C, "0xA9B4", "-o", "-", "--json"}, 2, "give one of them", Out::Nothing, {}},
      // An existing directory, or a path ending in '/', receives the default name.
      {{"export", P, "0x06000001", "-o", O}, 0, "06000001.png: PNG", Out::Nothing, {"06000001.png"}},
      {{"export", P, "0x0A000001", "-o", O + "/new/"}, 0, "", Out::Nothing, {"new/0A000001.wav"}},
      {{"export", P, "0x01000001", "-o", O}, 0, "", Out::Nothing, {"01000001.glb"}},
      {{"normalmap", P, "0x06000001", "-o", O}, 0, "", Out::Nothing, {"06000001.normal.png"}},
      {{"normalmap", P, "0x06000001", "--height", "-o", O}, 0, "", Out::Nothing, {"06000001.height.png"}},
      {{"terrain", C, "0xA9B4", "-o", O}, 0, "", Out::Nothing, {"A9B4FFFF.glb"}},
      {{"map", C, "-o", O}, 0, "", Out::Nothing, {"map.png"}},
      {{"kinematics", P, "-o", O}, 0, "", Out::Nothing, {"kinematics.ktom"}},
      {{"pack", "-o", O, P}, 0, "", Out::Nothing, {"portal.ksa"}},
      {{"pack", "-o", O + "/sub/", P}, 0, "", Out::Nothing, {"sub/portal.ksa"}},
      {{"cat", P, "0x06000001", "-o", O}, 0, "", Out::Nothing, {"06000001.bin"}},
      {{"repack", "--as", "texture", w / "t.png", "--id", "0x06000009", "-o", O}, 0, "", Out::Nothing,
       {"06000009.bin"}},
      {{"repack", "--as", "palette", w / "palette.bin", "-o", O}, 2, "name the file", Out::Nothing, {}},
      // The extension chooses the format; one the command cannot write is a usage error.
      {{"export", P, "0x06000001", "-o", O + "/t.jpg"}, 2, "-o OUT.png", Out::Nothing, {}},
      {{"export", P, "0x06000001", "-o", O + "/t.wav"}, 2, "writes the texture as .png", Out::Nothing, {}},
      {{"export", P, "0x0A000001", "-o", O + "/s.png"}, 2, "writes the wave as .wav", Out::Nothing, {}},
      {{"export", P, "0x01000001", "-o", O + "/m.gltf"}, 0, "", Out::Nothing, {"m.gltf"}},
      {{"normalmap", P, "0x06000001", "-o", O + "/n.jpg"}, 2, "-o OUT.png", Out::Nothing, {}},
      {{"terrain", C, "0xA9B4", "-o", O + "/m.obj"}, 2, "-o OUT.glb or -o OUT.gltf or -o OUT.png", Out::Nothing, {}},
      {{"terrain", C, "0xA9B4", "-o", O + "/m.GLTF"}, 0, "", Out::Nothing, {"m.GLTF"}},
      {{"map", C, "-o", O + "/m.jpg"}, 2, "-o OUT.png", Out::Nothing, {}},
      {{"kinematics", P, "-o", O + "/k.png"}, 2, "not a .png file", Out::Nothing, {}},
      {{"pack", "-o", O + "/a.json", P}, 2, "writes the archive, not a .json file", Out::Nothing, {}},
      {{"cat", P, "0x06000001", "-o", O + "/t.png"}, 2, "not a .png file", Out::Nothing, {}},
      // A missing directory is named, with the way out, and nothing is left behind.
      {{"export", P, "0x06000001", "-o", O + "/no/t.png"}, 1, "does not exist; create it (mkdir -p", Out::Nothing, {}},
      {{"normalmap", P, "0x06000001", "-o", O + "/no/n.png"}, 1, "does not exist", Out::Nothing, {}},
      {{"terrain", C, "0xA9B4", "-o", O + "/no/m.glb"}, 1, "does not exist", Out::Nothing, {}},
      {{"pack", "-o", O + "/no/a.ksa", P}, 1, "does not exist", Out::Nothing, {}},
      // A file of other bytes is kept unless --force; the same bytes are no change.
      {{"normalmap", P, "0x06000001", "-o", O + "/n.png"}, 1, "--force replaces it", Out::Nothing, {"n.png"},
       {{"n.png", "mine"}}},
      {{"normalmap", P, "0x06000001", "-o", O + "/n.png", "--force"}, 0, "", Out::Nothing, {"n.png"},
       {{"n.png", "mine"}}},
      {{"export", P, "0x06000001", "-o", O + "/t.png"}, 1, "--force replaces it", Out::Nothing, {"t.png"},
       {{"t.png", "mine"}}},
      {{"export", P, "0x06000001", "0x06000002", "-o", O}, 1, "--force replaces it", Out::Nothing,
       {"06000001.png", "06000002.png"}, {{"06000001.png", "mine"}}},
      {{"terrain", C, "0xA9B4", "-o", O + "/m.glb"}, 1, "--force replaces it", Out::Nothing, {"m.glb"},
       {{"m.glb", "mine"}}},
      {{"map", C, "-o", O + "/m.png"}, 1, "--force replaces it", Out::Nothing, {"m.png"}, {{"m.png", "mine"}}},
      {{"kinematics", P, "-o", O + "/k.ktom"}, 1, "--force replaces it", Out::Nothing, {"k.ktom"},
       {{"k.ktom", "mine"}}},
      {{"cat", P, "0x06000001", "-o", O + "/e.bin"}, 1, "--force replaces it", Out::Nothing, {"e.bin"},
       {{"e.bin", "mine"}}},
      // A device takes the default format, written in place.
      {{"export", P, "0x06000001", "-o", "/dev/null"}, 0, "/dev/null: PNG", Out::Nothing, {}},
      {{"pack", "-o", "/dev/null", P}, 2, "not a regular file", Out::Nothing, {}},
      // terrain with neither -o nor --json reads the landblock and says how to write it.
      {{"terrain", C, "0xA9B4"}, 0, "-o FILE (.glb, .gltf, .png) or --json", Out::Nothing, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    std::filesystem::remove_all(o);
    std::filesystem::create_directories(o);
    for (const auto& [name, text] : c.before) write_file(o / name, bytes_of(text));
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(holds(r.out, c.out)) << r.out.size() << " bytes on standard output";
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    EXPECT_EQ(files_under(o), c.left);
    const bool forced = std::find(c.args.begin(), c.args.end(), "--force") != c.args.end();
    for (const auto& [name, text] : c.before) {
      EXPECT_EQ(read_file(o / name) == bytes_of(text), !forced) << name << (forced ? " was kept" : " was replaced");
    }
    EXPECT_FALSE(std::filesystem::exists("-"));
    EXPECT_FALSE(std::filesystem::exists(w.dir / "-"));
  }
}

// On a terminal (`script` gives the command one), binary data is written only when -o - asks.
TEST(CliOutputRules, BinaryDataReachesATerminalOnlyWithMinusO) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no `script` to make a terminal";
  SampleWorldDir w;
  ASSERT_EQ(run_cli({"cat", w.portal, "0x04000001", "-o", w / "palette.bin"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"cat", w.portal, "0x06000001"}, 2, "standard output is a terminal; give -o FILE, or -o -"},
      {{"repack", "--as", "palette", w / "palette.bin"}, 2, "standard output is a terminal"},
      {{"cat", w.portal, "0x06000001", "-o", "-"}, 0, ""},
      {{"repack", "--as", "palette", w / "palette.bin", "-o", "-"}, 0, ""},
      {{"export", w.portal, "0x06000001", "-o", "-"}, 0, "PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = run_shell("script -qec " + quote(cli_line(c.args)) + " /dev/null");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
