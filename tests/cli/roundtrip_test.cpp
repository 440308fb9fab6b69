// The modder's round trip through the built command: extract, edit, pack a directory, layer
// the patch over the databases, see what it changed; selections by type, id list and range;
// sizes that explain themselves.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <sstream>

#include "kestrine_dat/kinds/kinds.hpp"

#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> files_under(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ModderRoundTrip, ExtractEditPackLayersOverTheOriginal) {
  SampleWorldDir world;
  const auto mod = world / "mod";
  ASSERT_EQ(run_cli({"extract", world.portal, world.cell, "-o", mod, "0x06000001,0x0A000001", "0xA9B4FFFF"}).status,
            0);
  EXPECT_EQ(files_under(mod), (std::vector<std::string>{"eor/cell/A9B4FFFF.bin", "eor/portal/06000001.bin",
                                                        "eor/portal/0A000001.bin"}));
  // Edit one entry, drop another.
  auto edited = read_file(mod + "/eor/portal/06000001.bin");
  edited.back() ^= 0xFF;
  write_file(mod + "/eor/portal/06000001.bin", edited);
  std::filesystem::remove(mod + "/eor/portal/0A000001.bin");

  const auto patch = world / "patch.ksa";
  auto packed = run_cli({"pack", "-o", patch, mod});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(run_cli({"verify", patch}).status, 0);

  // Layered first, the patch answers for what it holds; the databases for the rest.
  EXPECT_EQ(bytes_of(run_cli({"cat", patch, world.portal, world.cell, "0x06000001"}).out), edited);
  EXPECT_EQ(run_cli({"cat", patch, world.portal, world.cell, "0x0A000001"}).out,
            run_cli({"cat", world.portal, "0x0A000001"}).out);
  EXPECT_EQ(run_cli({"cat", patch, world.portal, world.cell, "--namespace", "eor/cell", "0xA9B4FFFF"}).out,
            run_cli({"cat", world.cell, "0xA9B4FFFF"}).out);
  // ls --long says which source each entry comes from.
  auto ls = run_cli({"ls", "--long", patch, world.portal, "--type", "texture"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  for (const auto& line : lines_of(ls.out)) {
    if (line.rfind("eor/portal 0x06000001", 0) == 0) {
      EXPECT_NE(line.find(patch), std::string::npos) << line;
    }
    if (line.rfind("eor/portal 0x06000002", 0) == 0) {
      EXPECT_NE(line.find(world.portal), std::string::npos) << line;
    }
  }

  // What the patch changed.
  // Exit status as diff and cmp have it: 1 when the sources differ, 0 when they agree, 2 on trouble.
  auto overlay = run_cli({"diff", world.portal, patch, "--overlay"});
  ASSERT_EQ(overlay.status, 1) << overlay.err;
  EXPECT_EQ(overlay.err.find("error:"), std::string::npos) << overlay.err;
  EXPECT_EQ(overlay.out, "added eor/cell 0xA9B4FFFF Landblock\nchanged eor/portal 0x06000001 Texture (bytes)\n");
  auto full = run_cli({"diff", "--json", world.portal, patch});
  ASSERT_EQ(full.status, 1) << full.err;
  auto j = nlohmann::json::parse(full.out);
  EXPECT_EQ(j["changed"].size(), 1u);
  EXPECT_EQ(j["changed"][0]["id"], 0x06000001);
  EXPECT_EQ(j["added"].size(), 1u);
  EXPECT_GT(j["removed"].size(), 10u);
  auto cells = run_cli({"diff", world.cell, patch});
  EXPECT_NE(cells.out.find("added eor/portal 0x06000001 Texture"), std::string::npos) << cells.out;
  // A database and its own archive do not differ.
  const auto whole = world / "whole.ksa";
  ASSERT_EQ(run_cli({"pack", "-o", whole, world.portal, world.cell}).status, 0);
  auto none = run_cli({"diff", "eor/portal=" + world.portal, whole, "--namespace", "eor/portal"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  auto missing = run_cli({"diff", world.portal, world / "no-such.ksa"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("error: "), std::string::npos) << missing.err;
  EXPECT_NE(none.err.find("0 added, 0 removed, 0 changed"), std::string::npos) << none.err;
}

TEST(ModderRoundTrip, SelectionsByTypeListAndRange) {
  SampleWorldDir world;
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> expected;  // files under DIR/eor/portal
  };
  const std::vector<Case> cases{
      {{"0x06000001"}, {"06000001.bin"}},
      {{"0x06000001,0x06000003", "0x0A000001"}, {"06000001.bin", "06000003.bin", "0A000001.bin"}},
      {{"0x06000002-0x06000004"}, {"06000002.bin", "06000003.bin", "06000004.bin"}},
      {{"--type", "wave"}, {"0A000001.bin"}},
      {{"--type", "AUDIO"}, {"0A000001.bin"}},
      {{"--type", "Texture", "0x06000000-0x06000002"}, {"06000001.bin", "06000002.bin"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.front());
    std::string name = "x";
    name += std::to_string(n++);
    const auto dir = world / name;
    std::vector<std::string> args{"extract", world.portal, "-o", dir};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_under(dir + "/eor/portal"), c.expected);
  }
  // A selection that matches nothing fails; a range written high to low is a usage error, not a
  // source path.
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Refusal> refusals{
      {{"extract", world.portal, "-o", world / "none", "0x06FF0000-0x06FFFFFF"}, 1, "error: nothing matched"},
      {{"extract", world.portal, "-o", world / "none", "--type", "Font", "0x06000001"}, 1, "error: nothing matched"},
      {{"export", world.portal, "-o", world / "none", "0x06FF0000-0x06FFFFFF"}, 1, "error: nothing matched"},
      {{"extract", world.portal, "-o", world / "none", "0x06FFFFFF-0x06000000"}, 2,
       "error: the range '0x06FFFFFF-0x06000000' runs from high to low; write it 0x06000000-0x06FFFFFF"},
      {{"export", world.portal, "-o", world / "none", "0x06000004-0x06000002"}, 2, "runs from high to low"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args.back());
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(last_line(r.err).find(c.message), std::string::npos) << r.err;
  }
}

TEST(ModderRoundTrip, ExportsEveryTextureInParallel) {
  SampleWorldDir world;
  const auto dir = world / "textures";
  auto r = run_cli({"export", world.portal, "--type", "texture", "-o", dir, "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ls = run_cli({"ls", world.portal, "--type", "Texture"});
  std::vector<std::string> expected;
  for (const auto& line : lines_of(ls.out)) expected.push_back(line.substr(13, 8) + ".png");
  EXPECT_EQ(files_under(dir), expected);
  for (const auto& f : files_under(dir)) {
    const auto png = read_file(dir + "/" + f);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
  }
  // One entry to standard output is the same PNG.
  auto one = run_cli({"export", world.portal, "0x06000001", "-o", "-"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(bytes_of(one.out), read_file(dir + "/06000001.png"));
  // Types without an export are refused with the reason.
  auto surfaces = run_cli({"export", world.portal, "--type", "Surface", "-o", world / "surfaces"});
  EXPECT_EQ(surfaces.status, 1);
  EXPECT_NE(last_line(surfaces.err).find("export converts textures"), std::string::npos) << surfaces.err;
}

TEST(ModderRoundTrip, SizesExplainThemselves) {
  SampleWorldDir world;
  const auto ksa = world / "world.ksa";
  ASSERT_EQ(run_cli({"pack", "-o", ksa, world.portal, world.cell}).status, 0);
  auto db = nlohmann::json::parse(run_cli({"ls", "--json", world.portal}).out);
  auto ar = nlohmann::json::parse(run_cli({"ls", "--json", ksa, "--namespace", "eor/portal"}).out);
  ASSERT_EQ(db.size(), ar.size());
  int lrs = 0;
  for (std::size_t i = 0; i < db.size(); ++i) {
    SCOPED_TRACE(db[i]["id"].get<std::uint32_t>());
    // SIZE: the DAT's directory size, the archive's content size; content sizes agree.
    EXPECT_EQ(db[i]["size"], db[i]["stored_size"]);
    EXPECT_EQ(ar[i]["size"], ar[i]["content_size"]);
    EXPECT_EQ(db[i]["content_size"], ar[i]["content_size"]);
    EXPECT_EQ(db[i]["source"], world.portal);
    if (db[i]["compression"] == "lrs") {
      ++lrs;
      EXPECT_NE(db[i]["size"], ar[i]["size"]);
    }
  }
  EXPECT_GT(lrs, 0);
  auto lng = run_cli({"ls", "--long", ksa});
  ASSERT_EQ(lng.status, 0);
  const auto rows = lines_of(lng.out);
  ASSERT_GE(rows.size(), 3u);
  for (const auto* label : {"NAMESPACE", "ID", "TYPE", "STORED", "CONTENT", "COMPRESSION", "PRUNED", "SOURCE"}) {
    EXPECT_NE(rows.front().find(label), std::string::npos) << label;
  }
  EXPECT_NE(rows.back().find(std::to_string(rows.size() - 2) + " entries: "), std::string::npos) << rows.back();
  EXPECT_NE(rows.back().find("compressed"), std::string::npos);
  // The plain listing keeps its form.
  EXPECT_EQ(lines_of(run_cli({"ls", world.portal}).out).size(), db.size());
}

// Nothing of the user's is replaced without --force: an edited extracted file, a different
// database where the sample world goes.
TEST(ModderRoundTrip, EditedFilesAreNotReplacedWithoutForce) {
  SampleWorldDir world;
  const auto dir = world / "mod";
  ASSERT_EQ(run_cli({"extract", world.portal, "-o", dir, "0x06000001-0x06000002"}).status, 0);
  const auto edited = dir + "/eor/portal/06000001.bin";
  write_file(edited, bytes_of("my edit"));
  auto again = run_cli({"extract", world.portal, "-o", dir, "0x06000001-0x06000002"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(edited + " exists and differs from the entry"), std::string::npos) << again.err;
  EXPECT_NE(last_line(again.err).find("--force replaces them, --keep leaves them"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(edited), bytes_of("my edit"));
  auto kept = run_cli({"extract", world.portal, "-o", dir, "0x06000001-0x06000003", "--keep"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(read_file(edited), bytes_of("my edit"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/eor/portal/06000003.bin"));
  auto forced = run_cli({"extract", world.portal, "-o", dir, "0x06000001", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(edited), bytes_of(run_cli({"cat", world.portal, "0x06000001"}).out));
  EXPECT_EQ(run_cli({"extract", world.portal, "-o", dir, "0x06000001", "--force", "--keep"}).status, 2);

  // sample-world: the same world again is no change; a different file is kept unless --force.
  const auto again_world = run_cli({"sample-world", "-o", world.dir.path().string()});
  EXPECT_EQ(again_world.status, 0) << again_world.err;
  EXPECT_TRUE(again_world.out.empty());
  write_file(world.portal, bytes_of("not the sample"));
  auto refused = run_cli({"sample-world", "-o", world.dir.path().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(last_line(refused.err).find("exists and differs from the sample world's; --force replaces it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file(world.portal), bytes_of("not the sample"));
  EXPECT_EQ(run_cli({"sample-world", "-o", world.dir.path().string(), "--force"}).status, 0);
  EXPECT_NE(read_file(world.portal), bytes_of("not the sample"));
}

// Every entry of the sample world that a kind writes back goes dump → JSON → repack and bytes →
// repack to the very bytes it was read from.
TEST(ModderRoundTrip, EveryEntryComesBackFromItsJsonAndItsBytes) {
  SampleWorldDir world;
  const auto listing = nlohmann::json::parse(run_cli({"ls", "--json", world.portal, world.cell}).out);
  std::map<std::string, int> identical;
  for (const auto& e : listing) {
    const std::string ns = e["namespace"];
    const std::uint32_t id = e["id"];
    const auto* kind = kestrine_dat::content_kind_for(ns, id);
    if (kind == nullptr || !kind->repack) continue;
    SCOPED_TRACE(fmt::format("{} 0x{:08X} ({})", ns, id, kind->name));
    const std::string src = ns == "eor/cell" ? world.cell : world.portal;
    const std::string hex = fmt::format("0x{:08X}", id);
    const auto bytes = run_cli({"cat", src, hex}).out;
    const auto json = run_cli({"dump", src, hex});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto bin_path = world / "entry.bin";
    const auto json_path = world / "entry.json";
    write_file(bin_path, bytes_of(bytes));
    write_file(json_path, bytes_of(json.out));
    const auto from_json = run_cli({"repack", "--as", std::string(kind->name), json_path});
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    EXPECT_TRUE(from_json.out == bytes);
    const auto from_bytes = run_cli({"repack", "--as", std::string(kind->name), "--strict", bin_path});
    ASSERT_EQ(from_bytes.status, 0) << from_bytes.err;
    EXPECT_TRUE(from_bytes.out == bytes);
    if (from_json.out == bytes && from_bytes.out == bytes) ++identical[std::string(kind->name)];
  }
  std::string counts;
  int total = 0;
  for (const auto& [kind, n] : identical) {
    counts += fmt::format(" {} {}", kind, n);
    total += n;
  }
  std::printf("dump | repack identical: %d entries:%s\n", total, counts.c_str());
  // The kinds that were read-only before every record was written from its field list.
  for (const char* kind : {"animation", "physics_script", "scene", "region", "landblock", "surface", "texture"}) {
    EXPECT_TRUE(identical.contains(kind)) << kind;
  }
}

// A texture edited as PNG and a sound as WAV come back as records: export → repack → export
// gives the same pixels for the lossless formats (and the same bytes, the palette indices of P8
// included) and the same samples; the bytes go into a directory in extract's layout, and pack
// of that directory is the patch.
TEST(ModderRoundTrip, TexturesFromPngAndWavesFromWav) {
  SampleWorldDir world;
  struct Case {
    const char* id;
    std::vector<std::string> extra;  // repack options besides --like
  };
  const Case lossless[] = {{"0x06000001", {}},  // P8 with the palette of the texture it replaces
                           {"0x06000002", {}},  // R8G8B8
                           {"0x06000003", {}},  // A8R8G8B8
                           {"0x06000002", {"--format", "a8r8g8b8"}}};
  for (const auto& c : lossless) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.extra.empty() ? "" : c.extra.back()));
    const auto png = world / "t.png";
    std::filesystem::remove(png);
    ASSERT_EQ(run_cli({"export", world.portal, c.id, "-o", png}).status, 0);
    std::vector<std::string> args = {"repack", "--as", "texture", png, "-o", world / "t.bin", "--force",
                                     "--like", world.portal, c.id};
    args.insert(args.begin() + 4, c.extra.begin(), c.extra.end());
    const auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.extra.empty()) {
      EXPECT_EQ(read_file(world / "t.bin"), bytes_of(run_cli({"cat", world.portal, c.id}).out));
    }
    // The record parses as the texture it replaces, in its format or the one asked for.
    const auto rec = nlohmann::json::parse(run_cli({"parse", "--as", "texture", world / "t.bin"}).out);
    EXPECT_EQ(rec["width"], 64);
    // Through a mod directory and pack: the patch's texture exports to the same PNG.
    const auto mod = world / "mod";
    std::filesystem::create_directories(mod + "/eor/portal");
    std::filesystem::copy_file(world / "t.bin", fmt::format("{}/eor/portal/{}.bin", mod, std::string(c.id).substr(2)),
                               std::filesystem::copy_options::overwrite_existing);
    const auto patch = world / "patch.ksa";
    ASSERT_EQ(run_cli({"pack", "-o", patch, mod, "--force"}).status, 0);
    const auto again = world / "again.png";
    std::filesystem::remove(again);
    ASSERT_EQ(run_cli({"export", patch, world.portal, c.id, "-o", again}).status, 0);
    EXPECT_EQ(read_file(again), read_file(png));
    std::filesystem::remove_all(mod);
  }

  // A block-compressed texture re-encoded: a record of the size and format asked for.
  ASSERT_EQ(run_cli({"export", world.portal, "0x06000003", "-o", world / "a.png"}).status, 0);
  const auto dxt = run_cli({"repack", "--as", "texture", world / "a.png", "--format", "DXT5", "--id", "0x06000099",
                            "-o", world / "d.bin"});
  ASSERT_EQ(dxt.status, 0) << dxt.err;
  const auto rec = nlohmann::json::parse(run_cli({"parse", "--as", "texture", "--strict", world / "d.bin"}).out);
  EXPECT_EQ(rec["id"], 0x06000099);
  EXPECT_EQ(rec["length"], 64 * 64);  // a byte per pixel

  // The wave: the same samples, the same bytes.
  ASSERT_EQ(run_cli({"export", world.portal, "0x0A000001", "-o", world / "s.wav"}).status, 0);
  ASSERT_EQ(run_cli({"repack", "--as", "wave", world / "s.wav", "--id", "0x0A000001", "-o", world / "s.bin"}).status,
            0);
  EXPECT_EQ(read_file(world / "s.bin"), bytes_of(run_cli({"cat", world.portal, "0x0A000001"}).out));

  // What cannot be built is refused with the way out; nothing of the user's is replaced.
  write_file(world / "mine.bin", bytes_of("mine"));
  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Refusal refusals[] = {
      {{"repack", "--as", "texture", world / "a.png", "-o", world / "x.bin"}, 2, "give --like SOURCE... ID"},
      {{"repack", "--as", "texture", world / "a.png", "--id", "1", "--format", "P8", "-o", world / "x.bin"}, 2,
       "--format P8 takes the palette of the texture it replaces"},
      {{"repack", "--as", "texture", world / "a.png", "--id", "1", "--format", "R5G6B5", "-o", world / "x.bin"}, 2,
       "the formats are A8R8G8B8, R8G8B8, P8, DXT1, DXT3 and DXT5"},
      {{"repack", "--as", "wave", world / "s.wav", "-o", world / "x.bin"}, 2, "a wave needs its id"},
      {{"repack", "--as", "texture", world / "a.png", "--id", "1", "-o", world / "mine.bin"}, 1,
       "exists and differs from the record written; --force replaces it"},
      {{"repack", "--as", "texture", world / "a.png", "--id", "1", "-o", world / "a.png", "--force"}, 1,
       "is the input"},
      {{"repack", "--as", "gfx_obj", world / "d.bin", "--id", "1"}, 2, "--format, --like and --id are for"},
  };
  for (const auto& r : refusals) {
    const auto got = run_cli(r.args);
    EXPECT_EQ(got.status, r.status) << r.says << "\n" << got.err;
    EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
  }
  EXPECT_EQ(read_file(world / "mine.bin"), bytes_of("mine"));
  EXPECT_FALSE(std::filesystem::exists(world / "x.bin"));
}

// A misnamed file in a mod directory is never taken silently: each one skipped, or read under a
// namespace that looks like a slip, is a warning naming it and the name it wants; pack --strict
// refuses the directory.
TEST(ModderRoundTrip, MisnamedFilesInAModDirectoryAreSaidAloud) {
  SampleWorldDir world;
  const auto entry = bytes_of(run_cli({"cat", world.portal, "0x06000001"}).out);
  const auto mod = world / "mod";
  struct Case {
    const char* file;
    const char* says;  // empty: read without a word
  };
  const Case cases[] = {
      {"eor/portal/06000006.bin", ""},
      {"portal/06000004.bin", "read under namespace 'portal'; the databases' namespace is eor/portal"},
      {"eor/portal/6000002.bin", "skipped: an entry file is named by its id, eight hex digits, and .bin"},
      {"eor/portal/06000003.BIN", "skipped: an entry file is named by its id"},
      {"06000005.bin", "skipped: an entry file lies in its namespace's directory"},
  };
  for (const auto& c : cases) {
    const auto path = std::filesystem::path(mod) / c.file;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, entry);
  }
  const auto ls = run_cli({"ls", mod});
  ASSERT_EQ(ls.status, 0) << ls.err;
  for (const auto& c : cases) {
    const auto line = fmt::format("warning: {}/{}: ", mod, c.file);
    const auto at = ls.err.find(line);
    if (*c.says == '\0') {
      EXPECT_EQ(at, std::string::npos) << ls.err;
    } else {
      ASSERT_NE(at, std::string::npos) << c.file << "\n" << ls.err;
      EXPECT_EQ(ls.err.compare(at + line.size(), std::strlen(c.says), c.says), 0) << ls.err;
    }
  }
  const auto strict = run_cli({"pack", "-o", world / "m.ksa", mod, "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(last_line(strict.err).find("rename them as DIR/NAMESPACE/XXXXXXXX.bin"), std::string::npos) << strict.err;
  EXPECT_FALSE(std::filesystem::exists(world / "m.ksa"));
}
