// Graphics objects to triangle meshes: fans, per-face texture coordinates, both sides of a
// face, replaced normals, and the faces that cannot be drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrine_dat/derived/model_mesh.hpp"

using namespace kestrine_dat;

namespace {

// An object with surfaces 0x08000001 and 0x08000002 and vertices 0..n-1 on the unit circle of
// the z = 0 plane, normal +z, each with two coordinate pairs: (i, 0) and (i, 1).
GfxObj ring(std::uint16_t n) {
  // Polygons are left for the caller to add, so an object straight from here has vertices and
  // surfaces but nothing to draw.
  GfxObj g;
  g.id = 0x01000009;
  g.surfaces = {0x08000001, 0x08000002};
  for (std::uint16_t i = 0; i < n; ++i) {
    // Vertices run counter-clockwise seen from +z, so ids in rising order make a face whose own
    // normal is +z. With n = 4, vertex 1 lies at (0, 1) and vertex 2 at (-1, 0).
    const float a = 6.2831853f * i / n;
    g.vertex_array.vertices[i] =
        SWVertex{2, {std::cos(a), std::sin(a), 0}, {0, 0, 1}, {{static_cast<float>(i), 0}, {static_cast<float>(i), 1}}};
  }
  return g;
}

// Builds a polygon with a positive side only, whose corners all take the same coordinate pair uv.
// Tests that need a back side set side_mode, neg_surface and neg_uv_indices themselves.
Polygon face(std::vector<std::int16_t> ids, std::int16_t surface, std::uint8_t uv = 0) {
  Polygon p;
  p.num_vertices = static_cast<std::uint8_t>(ids.size());
  p.pos_surface = surface;
  p.neg_surface = -1;
  p.pos_uv_indices.assign(ids.size(), uv);
  // The move comes last because the count and the coordinate indices above are sized from ids,
  // which may be empty once moved from.
  p.vertex_ids = std::move(ids);
  return p;
}

}  // namespace

TEST(ModelMesh, APolygonBecomesAFanFromItsFirstVertex) {
  auto g = ring(5);
  g.drawing_polygons[7] = face({0, 1, 2, 3, 4}, 1);
  auto m = build_mesh(g);
  ASSERT_TRUE(m) << m.error().to_string();
  // Surface 0 has no face here and gets no entry. surface_index therefore keeps the position in
  // the object's list, which differs from the position in the mesh: entry 0 holds surface 1.
  ASSERT_EQ(m->surfaces.size(), 1u);
  const auto& s = m->surfaces[0];
  EXPECT_EQ(s.surface_index, 1);
  EXPECT_EQ(s.surface_id, 0x08000002u);
  EXPECT_EQ(s.vertex_count(), 5u);
  // Five corners give 5 - 2 = 3 triangles (0, k, k + 1) for k = 1 to 3. The indices count the
  // mesh's own vertices, which here happen to equal the object's ids.
  EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  EXPECT_EQ(s.normals.size(), 15u);
  EXPECT_EQ(s.normals[2], 1.0f);
}

TEST(ModelMesh, EachFaceTakesTheCoordinatesItNamesAndSharesVerticesThatAgree) {
  auto g = ring(4);
  g.drawing_polygons[0] = face({0, 1, 2}, 0, 1);  // second pairs
  g.drawing_polygons[1] = face({0, 2, 3}, 0, 1);  // shares 0 and 2 with the face before
  g.drawing_polygons[2] = face({0, 3, 1}, 0, 0);  // first pairs: new vertices
  auto m = build_mesh(g);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->surfaces.size(), 1u);
  const auto& s = m->surfaces[0];
  // Mesh vertices are shared when both the object vertex and the coordinates agree. The first two
  // faces use vertices 0 to 3 with pair 1, which makes four; the third uses 0, 3 and 1 with pair
  // 0, which makes three more.
  EXPECT_EQ(s.vertex_count(), 4u + 3u);
  EXPECT_EQ(s.triangle_count(), 3u);
  EXPECT_EQ(s.uvs[0], 0.0f);  // vertex 0, pair 1
  EXPECT_EQ(s.uvs[1], 1.0f);
  // Each vertex has two floats, so mesh vertex 4, the first one the third face adds, has its
  // second coordinate at 2 * 4 + 1 = 9.
  EXPECT_EQ(s.uvs[2 * 4 + 1], 0.0f);  // vertex 0 again, pair 0
  // A face that stores no coordinate indices takes each vertex's first pair.
  auto bare = ring(3);
  bare.drawing_polygons[0] = face({0, 1, 2}, 0);
  // The flag and the empty index list belong together: the flag says that the positive side stores
  // no coordinate indices.
  bare.drawing_polygons[0].draw_flags = Polygon::NO_POS_UVS;
  bare.drawing_polygons[0].pos_uv_indices.clear();
  auto b = build_mesh(bare);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->surfaces[0].uvs, (std::vector<float>{0, 0, 1, 0, 2, 0}));
}

TEST(ModelMesh, AFaceDrawnOnBothSidesIsReversedWithItsNegativeSurface) {
  auto g = ring(4);
  auto p = face({0, 1, 2, 3}, 0, 0);
  p.side_mode = Polygon::SIDE_MODE_BOTH;
  p.neg_surface = 1;
  // The back takes pair 1 while the front takes pair 0, so the coordinates show which side's
  // indices were used.
  p.neg_uv_indices = {1, 1, 1, 1};
  g.drawing_polygons[0] = p;
  // Side mode 2 without a negative surface draws one side only.
  auto one = p;
  one.neg_surface = -1;
  g.drawing_polygons[1] = one;
  auto m = build_mesh(g);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->surfaces.size(), 2u);
  // Both quads paint surface 0 with their front, two triangles each. A back wrongly drawn for the
  // second quad would have to use surface -1.
  EXPECT_EQ(m->surfaces[0].triangle_count(), 4u);
  const auto& back = m->surfaces[1];
  EXPECT_EQ(back.surface_id, 0x08000002u);
  // The back keeps the fan's first corner and swaps the other two: (0, 1, 2) becomes (0, 2, 1).
  // Its normals are negated to match, hence -1 below.
  EXPECT_EQ(back.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_EQ(back.normals[2], -1.0f);
  EXPECT_EQ(back.uvs[1], 1.0f);
}

TEST(ModelMesh, NormalsWithoutDirectionAreTheFacesOwnAndShortFacesDrawNothing) {
  auto g = ring(4);
  for (auto& [id, v] : g.vertex_array.vertices) v.normal = {0, 0, 0};
  // A normal with a NaN component counts as having no direction, just as a zero one does, so
  // vertex 1 must also get the face's normal.
  g.vertex_array.vertices[1].normal = {0, std::numeric_limits<float>::quiet_NaN(), 0};
  g.drawing_polygons[0] = face({0, 1, 2}, 0);
  // This face has a surface of its own so that its normals can be read apart from those of the
  // first face, although both use the same three vertices.
  g.drawing_polygons[1] = face({2, 1, 0}, 1);  // wound the other way: facing -z
  g.drawing_polygons[2] = face({0, 1}, 0);
  g.drawing_polygons[3] = face({}, 0);
  auto m = build_mesh(g);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->surfaces.size(), 2u);
  // The faces with two corners and with none also name surface 0, yet add no triangle and cause no
  // error.
  EXPECT_EQ(m->surfaces[0].triangle_count(), 1u);
  for (std::size_t v = 0; v < 3; ++v) {
    EXPECT_FLOAT_EQ(m->surfaces[0].normals[3 * v + 2], 1.0f);
    EXPECT_FLOAT_EQ(m->surfaces[1].normals[3 * v + 2], -1.0f);
  }
  // A long normal comes out of unit length.
  auto h = ring(3);
  // The length is sqrt(9 + 16) = 5, so the unit normal is (3/5, 0, 4/5).
  h.vertex_array.vertices[0].normal = {3, 0, 4};
  h.drawing_polygons[0] = face({0, 1, 2}, 0);
  auto n = build_mesh(h);
  ASSERT_TRUE(n);
  EXPECT_FLOAT_EQ(n->surfaces[0].normals[0], 0.6f);
  EXPECT_FLOAT_EQ(n->surfaces[0].normals[2], 0.8f);
}

TEST(ModelMesh, FacesThatNameWhatIsNotThereFailNamingObjectAndFace) {
  struct Case {
    const char* name;
    // Each case breaks one thing in an otherwise drawable object. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers.
    void (*spoil)(GfxObj&);
    const char* says;
  };
  const Case cases[] = {
      {"vertex not in the pool", [](GfxObj& g) { g.drawing_polygons[4].vertex_ids[1] = 9; },
       "vertex 9 is not in the object's vertex pool"},
      {"negative vertex id", [](GfxObj& g) { g.drawing_polygons[4].vertex_ids[2] = -1; },
       "vertex -1 is not in the object's vertex pool"},
      {"surface beyond the list", [](GfxObj& g) { g.drawing_polygons[4].pos_surface = 2; },
       "its positive side paints surface 2, but the object lists 2 surfaces"},
      {"negative surface on the positive side", [](GfxObj& g) { g.drawing_polygons[4].pos_surface = -1; },
       "paints surface -1"},
      {"negative side's surface beyond the list",
       [](GfxObj& g) {
         auto& p = g.drawing_polygons[4];
         // The back must be drawn for its surface to matter, so the side mode is changed along
         // with the index.
         p.side_mode = Polygon::SIDE_MODE_BOTH;
         p.neg_surface = 5;
       },
       "its negative side paints surface 5"},
      {"coordinate index beyond the vertex's pairs", [](GfxObj& g) { g.drawing_polygons[4].pos_uv_indices[0] = 2; },
       "takes texture coordinates 2 of vertex 0, which has 2"},
      {"position not finite",
       [](GfxObj& g) { g.vertex_array.vertices[1].origin.y = std::numeric_limits<float>::infinity(); },
       "vertex 1 has a position that is not finite"},
      {"coordinates not finite",
       [](GfxObj& g) { g.vertex_array.vertices[2].uvs[0].u = std::numeric_limits<float>::quiet_NaN(); },
       "vertex 2 has texture coordinates that are not finite"},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps one case's damage out of the next.
    auto g = ring(3);
    g.drawing_polygons[4] = face({0, 1, 2}, 0);
    c.spoil(g);
    auto m = build_mesh(g);
    ASSERT_FALSE(m) << c.name;
    const auto text = m.error().to_string();
    // The 4 is the polygon's key in drawing_polygons, not its position: the object has just this
    // one polygon.
    EXPECT_NE(text.find("gfx_obj 0x01000009, drawing polygon 4: "), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
  }
}
