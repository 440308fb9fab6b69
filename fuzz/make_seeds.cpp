// Writes the fuzz targets' seed corpora from a directory of extracted files
// (`kestrine extract ... -o DIR` lays them out as DIR/NAMESPACE/XXXXXXXX.bin):
//   OUT/kinds/    each file that a row of the table of content kinds takes, behind that row's index
//   OUT/texture/  and OUT/wave/  the files of those two kinds as they are
//   OUT/lrs/      files compressed with the DAT's LRS scheme
//   OUT/dat/      small databases (small blocks, deep trees, scattered chains, compressed files)
//   OUT/ksa/      small archives, compressed and stored
//   OUT/serve_router/  a request to each of the server's endpoints (method, path, parameters)
// Usage: kestrine_fuzz_seeds EXTRACT_DIR OUT_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/utils.hpp"

namespace fs = std::filesystem;
using namespace kestrine_dat;

namespace {

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void save(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Extracted {
  std::string ns;
  std::uint32_t id;
  Bytes bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXTRACT_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path in = argv[1];
  const fs::path out = argv[2];
  std::vector<Extracted> files;
  for (const auto& e : fs::recursive_directory_iterator(in)) {
    if (!e.is_regular_file() || e.path().extension() != ".bin") continue;
    const auto ns = fs::relative(e.path().parent_path(), in).generic_string();
    files.push_back({ns, static_cast<std::uint32_t>(std::stoul(e.path().stem().string(), nullptr, 16)),
                     slurp(e.path())});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.ns, a.id) < std::tie(b.ns, b.id);
  });
  if (files.empty()) {
    std::fprintf(stderr, "error: %s holds no extracted files (NAMESPACE/XXXXXXXX.bin)\n", argv[1]);
    return 1;
  }

  const auto kinds = content_kinds();
  std::map<std::string, int> per_kind;
  for (const auto& f : files) {
    const KindInfo* kind = content_kind_for(f.ns, f.id);
    if (!kind) continue;
    // A handful of each kind is enough to start from, and keeps the runs' inputs small.
    if (per_kind[std::string(kind->name)]++ >= 24 || f.bytes.size() > 64 * 1024) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%.*s-%08x", static_cast<int>(kind->name.size()), kind->name.data(), f.id);
    Bytes prefixed{static_cast<std::uint8_t>(kind - kinds.data())};
    prefixed.insert(prefixed.end(), f.bytes.begin(), f.bytes.end());
    save(out / "kinds" / name, prefixed);
    if (kind->name == "texture" || kind->name == "wave") save(out / std::string(kind->name) / name, f.bytes);
  }

  int lrs = 0;
  for (const auto& f : files) {
    if (f.bytes.size() > 16 * 1024 || lrs >= 32) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%08x", f.id);
    save(out / "lrs" / name, compress_lrs(f.bytes));
    ++lrs;
  }

  // Small containers of the first few small files.
  std::vector<const Extracted*> some;
  for (const auto& f : files) {
    if (f.bytes.size() <= 2048 && some.size() < 12) some.push_back(&f);
  }
  const DatWriterOptions dat_layouts[] = {
      {.block_size = 64},
      {.block_size = 128, .max_node_entries = 2},
      {.block_size = 256, .dataset = DatHeader::DATASET_CELL, .scatter_seed = 3},
  };
  int n = 0;
  for (const auto& options : dat_layouts) {
    DatWriter w(options);
    // Every other file stored LRS-compressed in the last layout.
    for (const auto* f : some) (void)w.add_file(f->id, f->bytes, options.scatter_seed != 0 && f->id % 2 == 1);
    if (auto bytes = w.to_bytes()) save(out / "dat" / ("small-" + std::to_string(n++)), *bytes);
  }
  for (bool compress : {true, false}) {
    KsaWriter w;
    for (const auto* f : some) (void)w.add(f->ns, f->id, 0, f->bytes);
    const auto path = out / "ksa" / (compress ? "small-zstd" : "small-stored");
    fs::create_directories(path.parent_path());
    KsaWriterOptions options;
    options.compress = compress;
    if (auto r = w.write(path, options); !r) {
      std::fprintf(stderr, "error: %s: %s\n", path.c_str(), r.error().to_string().c_str());
      return 1;
    }
  }
  // The router's input: method, path, "k=v" lines, a blank line, headers.
  const char* requests[] = {
      "GET\n/\n",
      "GET\n/api/info\n",
      "GET\n/api/entries\ntype=texture\nname=isles\noffset=0\nlimit=5\n",
      "GET\n/api/entries\nnamespace=eor/cell\nprefix=0xA9B4\n",
      "GET\n/api/record/eor/portal/0x02000001\nas=setup_model\n",
      "GET\n/api/refs/eor/portal/0x02000001\n",
      "GET\n/api/referenced-by/eor/portal/0x01000001\noffset=1\nlimit=2\n",
      "GET\n/api/names/eor/portal/0x23000005\n",
      "GET\n/api/parts/eor/portal/0x02000001\n",
      "GET\n/api/texture/eor/portal/0x06000001.png\n\nRange: bytes=0-9\n",
      "HEAD\n/api/wave/eor/portal/0x0A000001.wav\n\nIf-None-Match: \"x\"\n",
      "GET\n/api/terrain/eor/cell/0xA9B4FFFF.glb\nsubdiv=2\nseed=1\n",
      "GET\n/api/model/eor/portal/0x01000001.glb\n",
      "GET\n/api/map/1/0/1.png\n",
  };
  int r = 0;
  for (const char* text : requests) {
    const std::string_view t(text);
    save(out / "serve_router" / ("request-" + std::to_string(r++)), Bytes(t.begin(), t.end()));
  }
  std::printf("seeds from %zu files in %s written to %s\n", files.size(), argv[1], argv[2]);
  return 0;
}
