/*
 * Checks reading the surface ids from the front of a graphics object, and the walk that gathers
 * what a starting id refers to, directly or through other objects. The walk tests run on an empty
 * source, on two packed records that refer to each other, and on a generated world. Results are
 * sets of namespace and id pairs, so an id reached twice appears once.
 */
#include "kestrine_dat/walk.hpp"

#include <gtest/gtest.h>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/degrade_info.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_sample/sample_world.hpp"
#include "memory_source.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::byte_list;
using kestrine_test::MemorySource;


TEST(Walk, SurfacesFromTheGraphicsObjectPrefix) {
  struct Case {
    Bytes bytes;
    // nullopt means the bytes ended too early; an empty vector means a count of zero was read.
    std::optional<std::vector<std::uint32_t>> surfaces;
  };
  // The count sits at offset 8 and takes one, two or four bytes, as its top bits tell. 2 stands
  // for itself, 0x80 0x01 is 1 in two bytes, and 0xC0 0x00 0x01 0x00 is 1 in four, with the low
  // half little-endian. The ids follow as little-endian words: BB BB 00 05 is 0x0500BBBB.
  const std::vector<Case> cases = {
      {byte_list({0x34, 0x12, 0, 1, 0, 0, 0, 0, 2, 0xBB, 0xBB, 0, 5, 0xCC, 0xCC, 0, 5}),
       std::vector<std::uint32_t>{0x0500BBBB, 0x0500CCCC}},
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xAA, 0, 5}), std::nullopt},  // second id missing
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0}), std::vector<std::uint32_t>{}},
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0x80}), std::nullopt},               // two-byte count cut
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0x80, 1, 1, 0, 0, 8}), std::vector<std::uint32_t>{0x08000001}},
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0x80, 1, 1, 0, 0}), std::nullopt},  // count 1, id cut
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 1, 0, 7, 0, 0, 8}), std::vector<std::uint32_t>{0x08000007}},
      {byte_list({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},  // a billion ids claimed
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read_gfx_obj_surfaces(cases[i].bytes), cases[i].surfaces) << i;
}

TEST(Walk, EmptySourceYieldsTheStartOnly) {
  MemorySource empty;
  auto deps = collect_model_dependencies(empty, EOR_PORTAL_NAMESPACE, 0x01000827);
  // The starting id is reported even though the source cannot supply it.
  EXPECT_EQ(deps, (std::set<Dependency>{{"eor/portal", 0x01000827}}));
}

TEST(Walk, FollowsReferencesAndEndsOnCycles) {
  // A graphics object naming two surfaces and a degrade table that names the object back.
  GfxObj g;
  g.id = 0x01000001;
  g.surfaces = {0x08000001, 0x08000002};
  g.trailer_id = 0x11000001;
  GfxObjDegradeInfo d;
  d.id = 0x11000001;
  d.degrades.resize(2);
  d.degrades[0].gfx_obj_id = 0x01000001;
  d.degrades[1].gfx_obj_id = 0x01000002;
  // The count is a field apart from the vector, so it is set to match the two entries.
  d.num_degrades = 2;
  MemorySource src;
  src.add("eor/portal", g.id, g.pack().value());
  src.add("eor/portal", d.id, kestrine_common::bin::pack(d).value());
  // 0x01000002 and both surfaces were never added to the source, yet they belong to the result:
  // being referred to is enough.
  auto deps = collect_model_dependencies(src, EOR_PORTAL_NAMESPACE, g.id);
  EXPECT_EQ(deps, (std::set<Dependency>{{"eor/portal", 0x01000001},
                                        {"eor/portal", 0x01000002},
                                        {"eor/portal", 0x08000001},
                                        {"eor/portal", 0x08000002},
                                        {"eor/portal", 0x11000001}}));
  // A manifest limits what is followed: logic-only keeps models and degrade tables, not surfaces.
  const auto logic = StripperManifest::logic_only();
  // 0x01000002 is named by the degrade table alone, so its presence shows that the walk still goes
  // through that table under the manifest.
  auto limited = collect_model_dependencies(src, EOR_PORTAL_NAMESPACE, g.id, &logic);
  EXPECT_EQ(limited, (std::set<Dependency>{{"eor/portal", 0x01000001},
                                           {"eor/portal", 0x01000002},
                                           {"eor/portal", 0x11000001}}));
}

TEST(Walk, SampleWorldChains) {
  auto files = kestrine_sample::sample_world_files();
  ASSERT_TRUE(files) << files.error().to_string();
  LayeredResourceResolver world;
  for (auto& [name, bytes] : *files) {
    // The bytes are moved into the database, so the entries of files are not to be read after this
    // loop.
    world.push_source(std::make_shared<DatDatabase>(DatDatabase::from_bytes(std::move(bytes)).value()));
  }
  auto setup = collect_model_dependencies(world, EOR_PORTAL_NAMESPACE, 0x02000001);
  for (std::uint32_t id : {0x01000001u, 0x01000002u, 0x08000001u, 0x05000001u, 0x06000001u, 0x04000001u,
                           0x11000001u}) {
    // Membership is tested rather than equality, so the sample world may hold further
    // dependencies.
    EXPECT_TRUE(setup.contains({"eor/portal", id})) << std::hex << id;
  }
  // The walk starts in the cell namespace and must cross into the portal one, where both expected
  // ids live.
  auto cell = collect_model_dependencies(world, EOR_CELL_NAMESPACE, 0xA9B40100);
  EXPECT_TRUE(cell.contains({"eor/portal", 0x0D000001}));
  EXPECT_TRUE(cell.contains({"eor/portal", 0x08000001}));
}
