// map on the sample world: the PNG is the library's image, its pixels sit where the landblocks'
// control points are, with the heights the seamless terrain has there.
#include <png.h>

#include <cmath>

#include <gtest/gtest.h>

#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/landblock.hpp"
#include "kestrine_dat/derived/world_map.hpp"
#include "kestrine_dat/derived/world_terrain.hpp"
#include "shell.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::run_cli;

TEST(CliMap, TheSampleWorldsLandblocksAtTheirPixels) {
  kestrine_test::SampleWorldDir w;
  const auto out = w.dir / "world.png";
  auto r = run_cli({"map", w.cell, "--jobs", "2", "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("25 landblocks"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, out.c_str()));
  image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(image.width, WORLD_MAP_SIDE);
  ASSERT_EQ(image.height, WORLD_MAP_SIDE);
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));

  auto db = DatDatabase::open(w.cell);
  ASSERT_TRUE(db);
  auto map = render_world_map(*db, EOR_CELL_NAMESPACE, {});
  ASSERT_TRUE(map);
  EXPECT_EQ(rgba, map->rgba);
  // Drawn from the control points alone (factor 1, which has no noise), the map's heights are
  // the records' height bytes x 2.
  WorldMapOptions at_points;
  at_points.subdiv = 1;
  auto points = render_world_map(*db, EOR_CELL_NAMESPACE, at_points);
  ASSERT_TRUE(points);
  // A few control points, opaque; higher ground between lower neighbours along a row shows in
  // the height raster, not in the colours. By default each is the height the viewer's seamless
  // terrain (factor 4) has there: the control point's, moved by the noise by at most 0.3 m.
  for (const auto& [xy, cx, cy] : {std::tuple{0xA7B2, 0u, 0u}, std::tuple{0xA9B4, 4u, 4u}, std::tuple{0xABB6, 7u, 7u},
                                  std::tuple{0xAAB3, 2u, 6u}, std::tuple{0xA9B4, 0u, 3u}, std::tuple{0xA8B5, 5u, 0u}}) {
    auto lb = CellLandblock::unpack(db->get_file(landblock_record_id(static_cast<std::uint16_t>(xy))).value());
    ASSERT_TRUE(lb);
    const auto px = WorldMap::pixel_x(static_cast<std::uint16_t>(xy), cx);
    const auto py = WorldMap::pixel_y(static_cast<std::uint16_t>(xy), cy);
    const float control = lb->height[cx * 9 + cy] * 2.0f;
    EXPECT_EQ(points->heights[py * WORLD_MAP_SIDE + px], control) << std::hex << xy;
    EXPECT_EQ(rgba[4 * (py * WORLD_MAP_SIDE + px) + 3], 255);
    auto terrain = subdivide_from_sources(*db, EOR_CELL_NAMESPACE, static_cast<std::uint16_t>(xy), WORLD_MAP_SUBDIV, 0,
                                          SubdivSettings{.seamless = true});
    ASSERT_TRUE(terrain);
    const std::size_t n = terrain->mesh.grid_size;
    const float seamless = terrain->mesh.positions[3 * (cx * WORLD_MAP_SUBDIV * n + cy * WORLD_MAP_SUBDIV) + 2];
    EXPECT_EQ(map->heights[py * WORLD_MAP_SIDE + px], seamless) << std::hex << xy;
    EXPECT_LE(std::abs(seamless - control), 0.3f + 1e-4f) << std::hex << xy;
  }
  EXPECT_NE(points->heights, map->heights);  // the noise shows
  // Outside the sample's 5 x 5 landblocks, nothing.
  EXPECT_EQ(rgba[4 * (10 * WORLD_MAP_SIDE + 10) + 3], 0);
  EXPECT_EQ(rgba[4 * (WorldMap::pixel_y(0xA6B4, 3) * WORLD_MAP_SIDE + WorldMap::pixel_x(0xA6B4, 3)) + 3], 0);
}

TEST(CliMap, Refusals) {
  kestrine_test::SampleWorldDir w;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  for (const auto& c : {Case{{"map", w.cell, "-o", w / "world.jpg"}, 2, ".png"},
                        Case{{"map", w.portal, "-o", w / "world.png"}, 1, "no source holds namespace eor/cell"},
                        Case{{"map", w.cell, "-o", w.cell}, 2, ".png"}}) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(w / "world.png"));
  // -o - is standard output, as for every command whose output is one stream: the same PNG.
  auto streamed = run_cli({"map", w.cell, "-o", "-"});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  ASSERT_EQ(run_cli({"map", w.cell, "-o", w / "world.png"}).status, 0);
  EXPECT_EQ(kestrine_test::bytes_of(streamed.out), kestrine_test::read_file(w / "world.png"));
  EXPECT_FALSE(std::filesystem::exists(w / "-"));
}
