// Graphics objects and environments: GfxObj::unpack then pack of a ~20,000-vertex and
// ~20,000-polygon object against memcpy of the same bytes, Environment::unpack of a large
// environment, and parsing every record of a generated portal database (the sample world's
// records under fresh ids; 300 MB at full scale, see KESTRINE_BENCH_SCALE). Prints throughputs
// and ratios at the end.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "kestrine_dat/file_type/environment.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_sample/sample_world.hpp"

namespace {

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;

// A grid of side x side vertices with one texture coordinate pair each.
CVertexArray grid(int side) {
  CVertexArray va;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Ids run row by row from 0, and the triangles store them again as signed 16-bit values, so
      // side can be at most 181 (181 * 181 = 32,761). The largest grid built here has side 142 and
      // ends at id 20,163.
      const auto id = static_cast<std::uint16_t>(y * side + x);
      const float fx = float(x), fy = float(y);
      va.vertices[id] = SWVertex{1, {fx, fy, 0.1f * fx}, {0, 0, 1}, {{fx / float(side), fy / float(side)}}};
    }
  }
  return va;
}

// `count` triangles over the grid, textured (drawing) or not (physics).
PolygonMap triangles(int side, int count, bool textured) {
  PolygonMap m;
  for (int i = 0; i < count; ++i) {
    // Two consecutive triangles share one grid cell, and a row has side - 1 cells because the last
    // column has no neighbour to its right. With side 142, i = 283 gives cell 141, so x = 0, y = 1
    // and v = 142. The count must not exceed 2 * (side - 1) * (side - 1), or the vertex ids run
    // past the grid.
    const int cell = i / 2, x = cell % (side - 1), y = cell / (side - 1);
    const auto v = static_cast<std::int16_t>(y * side + x);
    const auto s = static_cast<std::int16_t>(side);
    Polygon p;
    p.num_vertices = 3;
    p.draw_flags = textured ? 0 : Polygon::NO_POS_UVS;
    p.side_mode = 0;
    // Cycles through 0 to 3, matching the four surfaces that large_object lists.
    p.pos_surface = static_cast<std::int16_t>(i % 4);
    p.neg_surface = -1;
    // The two halves of a cell meet on the diagonal from v + 1 to v + s, and the id order gives
    // both the same winding. For v = 142 and s = 142 they are 142, 143, 284 and 143, 285, 284.
    p.vertex_ids = (i % 2 == 0) ? std::vector<std::int16_t>{v, static_cast<std::int16_t>(v + 1), static_cast<std::int16_t>(v + s)}
                                : std::vector<std::int16_t>{static_cast<std::int16_t>(v + 1), static_cast<std::int16_t>(v + s + 1),
                                                            static_cast<std::int16_t>(v + s)};
    // Each grid vertex carries a single texture coordinate pair, so index 0 is the one that exists
    // for it.
    if (textured) p.pos_uv_indices = {0, 0, 0};
    m[static_cast<std::uint16_t>(i)] = std::move(p);
  }
  return m;
}

// A balanced tree over polygon ids [lo, hi): internal nodes split the range, leaves hold up
// to 16 polygons (physics) or the internal nodes list them (drawing).
BspNode tree(BspTreeKind kind, int lo, int hi, std::uint32_t& leaf) {
  const Sphere sphere{{float(lo), 0, 0}, float(hi - lo)};
  // A range longer than 16 splits into two non-empty halves, so the recursion always ends. A range
  // of 5,000 reaches leaves of 9 or 10 ids after nine splits.
  if (hi - lo <= 16) {
    BspLeaf l;
    // The counter is passed by reference through the whole recursion, which gives each leaf of one
    // tree its own number. Leaves of the cell and drawing kinds get nothing but this index.
    l.leaf_index = leaf++;
    if (kind == BspTreeKind::Physics) {
      l.solid = 1;
      l.sphere = sphere;
      for (int i = lo; i < hi; ++i) l.polygons.push_back(static_cast<std::uint16_t>(i));
    }
    return l;
  }
  const int mid = (lo + hi) / 2;
  InternalNode n;
  n.node_type = InternalNode::code("BPIN");
  // Polygon ids stand in for x coordinates here, so the tree has a realistic shape but does not
  // partition the grid's actual positions.
  n.splitting_plane = Plane{{1, 0, 0}, -float(mid)};
  // The positive half is built first, so leaf numbers start at the high end of the range. For [0,
  // 64) the leaf over [48, 64) is 0 and the leaf over [0, 16) is 3; swapping these two calls would
  // change the packed bytes.
  n.pos = tree(kind, mid, hi, leaf);
  n.neg = tree(kind, lo, mid, leaf);
  n.sphere = sphere;
  if (kind == BspTreeKind::Drawing) {
    // Lists at most the first eight ids of the range, so the root over 20,000 polygons holds 0 to
    // 7. The negative child starts at the same lo and lists them again.
    for (int i = lo; i < hi && i < lo + 8; ++i) n.polygons.push_back(static_cast<std::uint16_t>(i));
  }
  return n;
}

bin::Bytes large_object() {
  constexpr int side = 142;  // 20,164 vertices
  GfxObj g;
  g.id = 0x01000001;
  g.surfaces = {0x08000001, 0x08000002, 0x08000003, 0x08000004};
  g.vertex_array = grid(side);
  g.physics_polygons = triangles(side, 5000, false);
  std::uint32_t leaf = 0;
  g.physics_bsp = tree(BspTreeKind::Physics, 0, 5000, leaf);
  g.drawing_polygons = triangles(side, 20000, true);
  // Each tree numbers its leaves from 0, so the shared counter is reset before the next one is
  // built.
  leaf = 0;
  g.drawing_bsp = tree(BspTreeKind::Drawing, 0, 20000, leaf);
  return *g.pack();
}

bin::Bytes large_environment() {
  constexpr int side = 40;
  Environment env;
  env.id = 0x0D000001;
  for (std::uint32_t key = 0; key < 64; ++key) {
    CellStruct c;
    c.vertex_array = grid(side);
    c.polygons = triangles(side, 1500, true);
    c.portals = {0, 1, 2};
    std::uint32_t leaf = 0;
    // Cell trees hold no polygon ids, so the range only sets their size: 64 gives three internal
    // nodes and four leaves.
    c.cell_bsp = tree(BspTreeKind::Cell, 0, 64, leaf);
    c.physics_polygons = triangles(side, 600, false);
    leaf = 0;
    c.physics_bsp = tree(BspTreeKind::Physics, 0, 600, leaf);
    leaf = 0;
    c.drawing_bsp = tree(BspTreeKind::Drawing, 0, 1500, leaf);
    env.cells[key] = std::move(c);
  }
  return *env.pack();
}

const bin::Bytes& object_bytes() {
  // Built on the first call and kept, so the memcpy baseline, the round trip and the summary in
  // main all use the same bytes.
  static const bin::Bytes b = large_object();
  return b;
}
const bin::Bytes& environment_bytes() {
  static const bin::Bytes b = large_environment();
  return b;
}

void copy_bytes(benchmark::State& state, const bin::Bytes& src) {
  // Allocated once, outside the timed loop, so the baseline measures the copy alone and not the
  // allocation.
  bin::Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_MemcpyGfxObj(benchmark::State& state) { copy_bytes(state, object_bytes()); }
void BM_GfxObjUnpackPack(benchmark::State& state) {
  const auto& src = object_bytes();
  for (auto _ : state) {
    auto g = GfxObj::unpack(src);
    auto out = g->pack();
    benchmark::DoNotOptimize(out->data());
  }
  // Counts the source once per iteration although the loop both reads and writes that much, so the
  // rate covers the full round trip per input byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
void BM_MemcpyEnvironment(benchmark::State& state) { copy_bytes(state, environment_bytes()); }
void BM_EnvironmentUnpack(benchmark::State& state) {
  const auto& src = environment_bytes();
  for (auto _ : state) {
    auto env = Environment::unpack(src);
    benchmark::DoNotOptimize(env->cells.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

// Every file of a generated portal database with the kind that parses it, in memory.
struct PortalFiles {
  std::vector<std::pair<const KindInfo*, bin::Bytes>> files;
  std::uint64_t bytes = 0;
};

const PortalFiles& portal_files() {
  static const PortalFiles p = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kestrine-bench-geometry";
    fs::create_directories(dir);
    const std::uint64_t target = kestrine_bench::scaled(300ull << 20);
    // The size in MiB is part of the name, so runs at different scales keep separate files; full
    // scale gives portal-300.dat. An existing file is reused as it is, so a change to the
    // generation below shows up only after the old file is deleted.
    const auto path = dir / fmt::format("portal-{}.dat", target >> 20);
    if (!fs::exists(path)) {
      auto portal = DatDatabase::from_bytes(std::move(kestrine_sample::sample_world_files().value().front().second)).value();
      DatWriter w(DatWriterOptions{.block_size = 1024, .scatter_seed = 5});
      std::uint64_t total = 0;
      // The size is checked between copies, not between records, so the total can pass the target
      // by up to one copy of the sample.
      for (std::uint32_t copy = 0; total < target; ++copy) {
        for (const auto& [id, e] : portal.files) {
          auto bytes = portal.get_file(id).value();
          // Keeps the top byte of the id and shifts the low 24 bits by 0x1000 per copy, wrapping
          // within them: 0x01000001 becomes 0x01003001 in copy 3. The shifts repeat after 4,096
          // copies.
          const std::uint32_t new_id = copy == 0 ? id : (id & 0xFF000000u) | ((id + copy * 0x1000u) & 0x00FFFFFFu);
          if (w.add_file(new_id, bytes)) total += bytes.size();
        }
      }
      (void)w.write(path);
    }
    PortalFiles out;
    auto db = DatDatabase::open(path).value();
    for (const auto& [id, e] : db.files) {
      const auto* kind = content_kind_for(EOR_PORTAL_NAMESPACE, id);
      // Records without a parser are left out of both the list and the byte total, so the reported
      // rate covers only bytes that are really parsed.
      if (kind == nullptr || kind->check == nullptr) continue;
      auto bytes = db.get_file(id).value();
      out.bytes += bytes.size();
      out.files.emplace_back(kind, std::move(bytes));
    }
    return out;
  }();
  return p;
}

void BM_ParsePortalDatabase(benchmark::State& state) {
  const auto& p = portal_files();
  std::size_t failed = 0;
  for (auto _ : state) {
    // Reset on each pass so that the counter reports failures in one pass over the database,
    // whatever the iteration count.
    failed = 0;
    for (const auto& [kind, bytes] : p.files) failed += kind->check(bytes) ? 0 : 1;
    benchmark::DoNotOptimize(failed);
  }
  state.counters["files"] = static_cast<double>(p.files.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}

BENCHMARK(BM_MemcpyGfxObj)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GfxObjUnpackPack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyEnvironment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvironmentUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePortalDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto rep = kestrine_bench::run_all(argc, argv);
  const double mb = 1e6;
  auto rate = [&](const std::string& name, std::size_t bytes) {
    const double s = rep.find(name);
    // A time of zero or less yields a rate of 0, and the ratios below test their divisor for the
    // same reason.
    return s > 0 ? double(bytes) / s / mb : 0.0;
  };
  const auto obj = object_bytes().size(), env = environment_bytes().size();
  const double copy_obj = rate("BM_MemcpyGfxObj", obj), round_trip = rate("BM_GfxObjUnpackPack", obj);
  const double copy_env = rate("BM_MemcpyEnvironment", env), unpack_env = rate("BM_EnvironmentUnpack", env);
  fmt::print("\nGfxObj of {} bytes (20,164 vertices, 25,000 polygons, both trees):\n", obj);
  fmt::print("  unpack+pack {:.1f} MB/s, memcpy {:.1f} MB/s: unpack+pack runs at {:.4f} of memcpy ({:.0f}x slower)\n",
             round_trip, copy_obj, copy_obj > 0 ? round_trip / copy_obj : 0.0,
             round_trip > 0 ? copy_obj / round_trip : 0.0);
  kestrine_bench::figure("GfxObj unpack+pack", round_trip, " MB/s", ">= 250 MB/s (5x the 50 MB/s of the issue)");
  kestrine_bench::figure("GfxObj unpack+pack / memcpy", copy_obj > 0 ? round_trip / copy_obj : 0.0, "", "-");
  fmt::print("Environment of {} bytes (64 cell structures):\n", env);
  fmt::print("  unpack {:.1f} MB/s, memcpy {:.1f} MB/s: {:.4f} of memcpy\n", unpack_env, copy_env,
             copy_env > 0 ? unpack_env / copy_env : 0.0);
  // portal_files is called only when this benchmark has a time, so a run without it does not
  // generate the large database just for the summary.
  if (const double seconds = rep.find("BM_ParsePortalDatabase"); seconds > 0) {
    const auto& p = portal_files();
    const double rate = static_cast<double>(p.bytes) / seconds / mb;
    fmt::print("Portal database of {:.0f} MB ({} records; {:.0f} failed to parse):\n  parse every record {:.1f} MB/s of input\n",
               static_cast<double>(p.bytes) / mb, p.files.size(),
               rep.counter("BM_ParsePortalDatabase", "failed"), rate);
    kestrine_bench::figure(fmt::format("parse every record of a portal database ({:.0f} MB)", static_cast<double>(p.bytes) / mb),
                           rate, " MB/s", "-");
  }
  return 0;
}
