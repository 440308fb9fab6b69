// The viewer's indexes over a large archive: the names records give files, and the files that
// refer to each file (ReverseReferences), built from a KSA archive of ENTRIES entries shaped like
// a portal database's models: a tenth setups of three parts, three tenths graphics objects of
// four surfaces, three tenths textured surfaces, three tenths textures (which refer to nothing),
// and one data-id mapper naming a thousand of the objects. Prints seconds with 1 and 2 workers,
// the files read, the references kept, the index's bytes and the process's peak RSS.
//
//   entry_index_bench DIR [ENTRIES]   (DIR/refs.ksa is written once and reused; default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/derived/entry_index.hpp"
#include "kestrine_dat/kinds/kind_table.hpp"

using namespace kestrine_dat;

namespace {

template <class R>
Bytes packed(const R& r) {
  auto b = kestrine_common::bin::pack(r);
  if (!b) {
    std::fprintf(stderr, "error: %s\n", DatError(b.error()).to_string().c_str());
    std::exit(1);
  }
  return std::move(*b);
}

// A graphics object as far as its surface list (the walk reads only that prefix).
Bytes gfx_prefix(std::uint32_t id, std::uint32_t first_surface) {
  Bytes out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  u32(id);
  u32(0);
  out.push_back(4);
  for (std::uint32_t s = 0; s < 4; ++s) u32(first_surface + s);
  return out;
}

int write_archive(const std::filesystem::path& path, std::uint32_t entries) {
  auto w = KsaStreamWriter::create(path);
  if (!w) {
    std::fprintf(stderr, "error: %s\n", w.error().to_string().c_str());
    return 1;
  }
  const std::uint32_t setups = entries / 10, objects = 3 * (entries / 10), surfaces = objects,
                      textures = entries - setups - objects - surfaces - 1;
  const std::string portal(EOR_PORTAL_NAMESPACE);
  auto add = [&](std::uint32_t id, const Bytes& bytes) {
    if (auto r = w->write_entry(portal, id, id >> 24, bytes); !r) {
      std::fprintf(stderr, "error: 0x%08X: %s\n", id, r.error().to_string().c_str());
      std::exit(1);
    }
  };
  for (std::uint32_t k = 0; k < objects; ++k) add(0x01000000 + k, gfx_prefix(0x01000000 + k, 0x08000000 + (k * 4) % surfaces));
  for (std::uint32_t k = 0; k < setups; ++k) {
    SetupModel s;
    s.id = 0x02000000 + k;
    s.parts = {0x01000000 + (3 * k) % objects, 0x01000000 + (3 * k + 1) % objects, 0x01000000 + (3 * k + 2) % objects};
    add(s.id, packed(s));
  }
  for (std::uint32_t k = 0; k < textures; ++k) add(0x06000000 + k, Bytes(64, static_cast<std::uint8_t>(k)));
  for (std::uint32_t k = 0; k < surfaces; ++k) {
    Surface s;
    s.surface_type = surface_type::Base1Image;
    s.texture_refs = TextureRefs{0x05000000 + k % textures, 0x04000001};
    add(0x08000000 + k, packed(s));
  }
  DidMapper d;
  d.id = 0x25000000;
  for (std::uint32_t k = 0; k < 1000; ++k) {
    d.client_enum_to_id[k] = 0x01000000 + k;
    d.client_enum_to_name[k] = "object " + std::to_string(k);
  }
  add(d.id, packed(d));
  if (auto r = w->finish(); !r) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}

std::string status_line(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: entry_index_bench DIR [ENTRIES]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto entries = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1'000'000);
  std::filesystem::create_directories(dir);
  const auto ksa = dir / ("refs-" + std::to_string(entries) + ".ksa");
  if (!std::filesystem::exists(ksa)) {
    std::fprintf(stderr, "writing %s (%u entries)\n", ksa.c_str(), entries);
    if (write_archive(ksa, entries) != 0) return 1;
  }
  auto reader = KsaReader::open(ksa);
  if (!reader) {
    std::fprintf(stderr, "error: %s\n", reader.error().to_string().c_str());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto seconds = [](clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); };
  auto t0 = clock::now();
  const auto list = reader->list_entries();
  std::printf("%zu entries listed in %.2f s\n", list.size(), seconds(t0));
  t0 = clock::now();
  auto names = EntryNames::collect(*reader, keys_of(list));
  if (!names) return 1;
  std::printf("names: %zu from %llu files in %.3f s\n", names->all().size(),
              static_cast<unsigned long long>(names->stats().files_read), seconds(t0));
  for (unsigned workers : {1u, 2u}) {
    IndexLimits limits;
    limits.workers = workers;
    t0 = clock::now();
    auto index = ReverseReferences::build(*reader, keys_of(list), limits);
    if (!index) {
      std::fprintf(stderr, "error: %s\n", index.error().to_string().c_str());
      return 1;
    }
    std::printf("referenced by, %u worker%s: %.2f s, %llu files read (%.1f MB), %llu references, index %.1f MB%s%s\n",
                workers, workers == 1 ? "" : "s", seconds(t0),
                static_cast<unsigned long long>(index->stats().files_read), index->stats().bytes_read / 1e6,
                static_cast<unsigned long long>(index->stats().items), index->memory_bytes() / 1e6,
                index->stats().complete() ? "" : "; ", index->stats().stopped.c_str());
  }
  std::printf("peak RSS%s, now%s\n", status_line("VmHWM:").c_str(), status_line("VmRSS:").c_str());
  return 0;
}
