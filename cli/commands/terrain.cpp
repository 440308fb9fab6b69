// terrain, normalmap and classify: the derived data of landblocks, textures and surfaces.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "command.hpp"
#include "gltf.hpp"
#include "image_out.hpp"
#include "json.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"
#include "kestrine_dat/landblock.hpp"
#include "kestrine_dat/normal_gen.hpp"
#include "kestrine_dat/surface_classify.hpp"
#include "kestrine_dat/terrain_subdiv.hpp"
#include "kestrine_dat/texture_decode.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// The command refuses larger factors: at 256 a landblock is already 4.2 million vertices.
constexpr std::uint32_t kMaxCommandSubdiv = 256;

DatError other(std::string message) { return DatError(DatError::Other{std::move(message)}); }

// ---------------------------------------------------------------------------------------------
// terrain

struct LandblockTerrain {
  std::array<float, 81> heights{};
  std::array<std::uint8_t, 81> terrain_codes{};
  std::array<std::uint8_t, 81> road_codes{};
};

LandblockTerrain terrain_of(const CellLandblock& lb) {
  LandblockTerrain t;
  for (std::size_t k = 0; k < CellLandblock::POINTS; ++k) {
    t.heights[k] = static_cast<float>(lb.height[k]) * 2.0f;
    t.terrain_codes[k] = CellLandblock::terrain_type(lb.terrain[k]);
    t.road_codes[k] = CellLandblock::road(lb.terrain[k]);
  }
  return t;
}

Result<CellLandblock> fetch_landblock(const ResourceSource& sources, const std::string& ns, std::uint32_t id) {
  auto bytes = sources.get_file_by_key(ResourceKey{ns, id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto lb = CellLandblock::unpack(*bytes);
  if (!lb) return std::unexpected(std::move(lb.error()));
  return lb;
}

// The edges of the four adjacent landblocks that the sources hold. A neighbour that is missing
// leaves its edge out; one that cannot be read is reported and left out too.
AdjacentLandblockEdges neighbour_edges(const ResourceSource& sources, const std::string& ns, std::uint32_t id) {
  const int bx = static_cast<int>(id >> 24);
  const int by = static_cast<int>((id >> 16) & 0xFF);
  auto neighbour = [&](int dx, int dy) -> std::optional<std::array<float, 81>> {
    const int x = bx + dx, y = by + dy;
    if (x < 0 || x > 255 || y < 0 || y > 255) return std::nullopt;
    const auto nid = static_cast<std::uint32_t>(x) << 24 | static_cast<std::uint32_t>(y) << 16 | 0xFFFFu;
    auto lb = fetch_landblock(sources, ns, nid);
    if (!lb) {
      if (!lb.error().get<DatError::NotFound>()) {
        fmt::print(stderr, "warning: neighbour landblock 0x{:08X}: {}; subdividing without that edge\n", nid,
                   error_text(lb.error()));
      }
      return std::nullopt;
    }
    return terrain_of(*lb).heights;
  };
  AdjacentLandblockEdges e;
  auto h = [](const std::array<float, 81>& g, int x, int y) { return g[static_cast<std::size_t>(x * 9 + y)]; };
  if (auto g = neighbour(1, 0)) {
    e.pos_x.emplace();
    for (int r = 0; r < 2; ++r)
      for (int y = 0; y < 9; ++y) (*e.pos_x)[static_cast<std::size_t>(r)][static_cast<std::size_t>(y)] = h(*g, 1 + r, y);
  }
  if (auto g = neighbour(-1, 0)) {
    e.neg_x.emplace();
    for (int r = 0; r < 2; ++r)
      for (int y = 0; y < 9; ++y) (*e.neg_x)[static_cast<std::size_t>(r)][static_cast<std::size_t>(y)] = h(*g, 6 + r, y);
  }
  if (auto g = neighbour(0, 1)) {
    e.pos_y.emplace();
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 2; ++k) (*e.pos_y)[static_cast<std::size_t>(x)][static_cast<std::size_t>(k)] = h(*g, x, 1 + k);
  }
  if (auto g = neighbour(0, -1)) {
    e.neg_y.emplace();
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 2; ++k) (*e.neg_y)[static_cast<std::size_t>(x)][static_cast<std::size_t>(k)] = h(*g, x, 6 + k);
  }
  return e;
}

Json mesh_json(const SubdividedLandblock& m) {
  Json j = Json::object();
  j["positions"] = to_json(m.positions);
  j["normals"] = to_json(m.normals);
  // Codes are small integers per vertex, printed as lists (not as byte payloads).
  j["terrain_codes"] = Json(std::vector<int>(m.terrain_codes.begin(), m.terrain_codes.end()));
  j["road_codes"] = Json(std::vector<int>(m.road_codes.begin(), m.road_codes.end()));
  j["indices"] = m.indices;
  j["vertex_count"] = m.vertex_count;
  j["grid_size"] = m.grid_size;
  j["min_height"] = to_json(m.min_height);
  j["max_height"] = to_json(m.max_height);
  return j;
}

// glTF is y-up: the terrain's (x east, y north, z up) becomes (x, z, -y), a rotation, and each
// triangle is wound counter-clockwise seen from above so that its front faces the normals.
Result<Bytes> mesh_glb(const SubdividedLandblock& m, std::uint32_t landblock_id) {
  std::vector<float> pos(m.positions.size());
  std::vector<float> nrm(m.normals.size());
  for (std::size_t v = 0; v < m.vertex_count; ++v) {
    for (auto [in, out] : {std::pair{&m.positions, &pos}, std::pair{&m.normals, &nrm}}) {
      (*out)[3 * v] = (*in)[3 * v];
      (*out)[3 * v + 1] = (*in)[3 * v + 2];
      (*out)[3 * v + 2] = -(*in)[3 * v + 1] + 0.0f;  // + 0 keeps -0 out of the file
    }
  }
  std::vector<std::uint32_t> idx(m.indices.size());
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    idx[t] = m.indices[t];
    idx[t + 1] = m.indices[t + 2];
    idx[t + 2] = m.indices[t + 1];
  }
  gltf::Builder b;
  const int p = b.add_floats(pos, "VEC3", true);
  const int n = b.add_floats(nrm, "VEC3");
  const int i = b.add_indices(idx);
  gltf::Material ground;
  ground.name = "ground";
  ground.base_color = {0.45f, 0.5f, 0.35f, 1.0f};
  const int mat = b.add_material(ground);
  const int mesh = b.add_mesh(fmt::format("landblock 0x{:08X}", landblock_id),
                              {gltf::Primitive{{{"POSITION", p}, {"NORMAL", n}}, i, mat}});
  b.add_node(fmt::format("landblock 0x{:08X}", landblock_id), mesh,
             {{"landblock_id", landblock_id},
              {"origin_m", {(landblock_id >> 24) * 192, ((landblock_id >> 16) & 0xFF) * 192}},
              {"axes", "x east, y up, -z north"}});
  auto out = b.glb();
  if (out.empty()) return std::unexpected(other("the mesh is too large for a glTF binary file"));
  return out;
}

// 16-bit grey, the lowest height 0 and the highest 65535; x east to the right, north up.
Result<Bytes> height_png(const SubdividedLandblock& m) {
  const std::size_t n = m.grid_size;
  std::vector<std::uint16_t> px(n * n, 0);
  const double range = static_cast<double>(m.max_height) - static_cast<double>(m.min_height);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double z = m.positions[3 * (i * n + j) + 2];
      const double t = range > 0 ? (z - m.min_height) / range : 0.0;
      px[(n - 1 - j) * n + i] = static_cast<std::uint16_t>(std::lround(std::clamp(t, 0.0, 1.0) * 65535.0));
    }
  }
  const auto w = static_cast<std::uint32_t>(n);
  return encode_png(w, w, PngPixels::Grey16,
                    std::span(reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2));
}

std::string extension_of(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

KESTRINE_REGISTER(register_command(Command{
    "terrain",
    "Subdivides a landblock into a render mesh: JSON, a glTF binary mesh (.glb) or a 16-bit height map (.png)", 100,
    [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto subdiv = std::make_shared<std::uint32_t>(4);
      auto seed = std::make_shared<std::uint64_t>(0);
      auto json = std::make_shared<bool>(false);
      auto out = std::make_shared<std::string>();
      sub.add_option("SOURCE... LANDBLOCK_ID", *args, "sources, then the landblock, 0xXXYY or 0xXXYYFFFF")
          ->required()
          ->expected(2, -1);
      sub.add_option("--subdiv", *subdiv, fmt::format("subdivision factor, 1 to {} (default 4)", kMaxCommandSubdiv));
      sub.add_option("--seed", *seed, "world noise seed (default 0)");
      sub.add_option("--namespace", *ns, "namespace of the landblocks (default eor/cell)");
      sub.add_flag("--json", *json, "print the subdivided landblock as JSON");
      sub.add_option("-o,--output", *out, "write a .glb mesh (y up) or a .png height map (north up)");
      return [=]() -> int {
        const auto landblock = parse_landblock(args->back());
        if (!landblock) return usage(fmt::format("not a landblock id: {} (a landblock is {})", args->back(), LANDBLOCK_FORMS));
        const std::uint32_t landblock_id = std::uint32_t{*landblock} << 16;
        if (*subdiv == 0) return usage("--subdiv 0: subdiv_factor must be >= 1");
        if (*subdiv > kMaxCommandSubdiv) {
          return usage(fmt::format("--subdiv {}: at most {} (a larger mesh would not fit in memory)", *subdiv,
                                   kMaxCommandSubdiv));
        }
        const std::string ext = extension_of(*out);
        if (!out->empty() && ext != ".glb" && ext != ".png") {
          return usage(fmt::format("-o {}: the output must end in .glb (mesh) or .png (height map)", *out));
        }
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const std::string space = ns->value_or(std::string(EOR_CELL_NAMESPACE));
        const std::uint32_t record_id = landblock_id | 0xFFFFu;
        auto lb = fetch_landblock(*srcs->resolver, space, record_id);
        if (!lb) {
          if (!lb.error().get<DatError::NotFound>()) {
            fmt::print(stderr, "landblock 0x{:08X} ({}) cannot be read as a landblock\n", record_id, space);
          }
          return fail(lb.error());
        }
        const auto t = terrain_of(*lb);
        const auto edges = neighbour_edges(*srcs->resolver, space, record_id);
        auto mesh = subdivide_landblock(t.heights, edges, *subdiv, t.terrain_codes, t.road_codes, landblock_id, *seed);
        if (!mesh) return fail(mesh.error());
        if (!out->empty()) {
          auto bytes = ext == ".glb" ? mesh_glb(*mesh, landblock_id) : height_png(*mesh);
          if (!bytes) return fail(bytes.error());
          if (auto w = write_output_file(*out, *bytes, *srcs); !w) return fail(w.error());
        }
        if (*json) {
          print_json(mesh_json(*mesh));
        } else {
          const int sides = edges.pos_x.has_value() + edges.neg_x.has_value() + edges.pos_y.has_value() +
                            edges.neg_y.has_value();
          fmt::print(stderr, "landblock 0x{:08X}: {}x{} vertices, {} triangles, heights {} to {} m, {} of 4 neighbours{}\n",
                     record_id, mesh->grid_size, mesh->grid_size, mesh->indices.size() / 3, mesh->min_height,
                     mesh->max_height, sides, out->empty() ? "" : fmt::format(", written to {}", *out));
        }
        return EXIT_OK;
      };
    }}));

// ---------------------------------------------------------------------------------------------
// normalmap and classify

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// Refuses an id whose content type is known to be another one than `wanted`.
Result<void> expect_type(const std::string& ns, std::uint32_t id, DatFileType wanted, std::string_view what) {
  const auto type = kestrine_dat::classify(ns, id);
  if (type && *type != wanted && *type != DatFileType::Custom) {
    return std::unexpected(other(fmt::format("0x{:08X} is a {} file, not a {}; give a {} id", id, to_string(*type),
                                             what, what)));
  }
  return {};
}

Result<Image> decode_texture(const ResourceSource& sources, const std::string& ns, std::uint32_t id) {
  if (auto t = expect_type(ns, id, DatFileType::Texture, "texture"); !t) return std::unexpected(std::move(t.error()));
  auto texture = fetch_texture(sources, ns, id);
  if (!texture) {
    // A file that is no texture is named here; the library names the rest.
    if (texture.error().get<DatError::BinRead>()) {
      return std::unexpected(other(fmt::format("texture 0x{:08X}: {}", id, texture.error().to_string())));
    }
    return std::unexpected(std::move(texture.error()));
  }
  return Image{texture->width, texture->height, std::move(texture->rgba)};
}

struct SurfaceImage {
  Image image;
  std::uint32_t surface_type = 0;
};

// The first texture of the surface's surface texture, or a 1 x 1 image of a solid surface's colour.
Result<SurfaceImage> surface_image(const ResourceSource& sources, const std::string& ns, std::uint32_t id) {
  if (auto t = expect_type(ns, id, DatFileType::Surface, "surface"); !t) return std::unexpected(std::move(t.error()));
  auto bytes = sources.get_file_by_key(ResourceKey{ns, id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto surface = Surface::unpack(*bytes);
  if (!surface) return std::unexpected(other(fmt::format("surface 0x{:08X}: {}", id, DatError(surface.error()).to_string())));
  SurfaceImage out;
  out.surface_type = surface->surface_type;
  if (!surface->texture_refs) {
    const std::uint32_t c = surface->color_value.value_or(0);
    out.image = Image{1, 1,
                      Bytes{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)}};
    return out;
  }
  const std::uint32_t st_id = surface->texture_refs->orig_texture_id;
  auto st_bytes = sources.get_file_by_key(ResourceKey{ns, st_id});
  if (!st_bytes) {
    return std::unexpected(other(fmt::format("surface 0x{:08X}: surface texture 0x{:08X}: {}", id, st_id,
                                             st_bytes.error().to_string())));
  }
  auto st = SurfaceTexture::unpack(*st_bytes);
  if (!st) {
    return std::unexpected(other(fmt::format("surface texture 0x{:08X}: {}", st_id, DatError(st.error()).to_string())));
  }
  if (st->textures.empty()) {
    return std::unexpected(other(fmt::format("surface 0x{:08X}: its surface texture 0x{:08X} lists no texture", id, st_id)));
  }
  auto image = decode_texture(sources, ns, st->textures.front());
  if (!image) return std::unexpected(std::move(image.error()));
  out.image = std::move(*image);
  return out;
}

KESTRINE_REGISTER(register_command(Command{
    "normalmap", "Writes a texture's normal map (RGB PNG) or, with --height, its height map (grey PNG)", 101,
    [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      auto strength = std::make_shared<float>(1.0f);
      auto height = std::make_shared<bool>(false);
      sub.add_option("SOURCE... TEXTURE_ID", *args, "sources, then the texture id")->required()->expected(2, -1);
      sub.add_option("-o,--output", *out, "output PNG file")->required();
      sub.add_option("--strength", *strength, "gradient strength (default 1)");
      sub.add_flag("--height", *height, "write the 8-bit height map instead of the normal map");
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        if (!std::isfinite(*strength)) return usage(fmt::format("--strength {}: not a finite number", *strength));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->namespace_of(*ns, *id);
        auto image = decode_texture(*srcs->resolver, space, *id);
        if (!image) return fail(image.error());
        const auto map = *height ? height_from_luminance(image->rgba, image->width, image->height, *strength)
                                 : normal_from_luminance(image->rgba, image->width, image->height, *strength);
        if (map.empty()) {
          return fail(other(fmt::format("texture 0x{:08X}: no {} map: the image has no relief (it is uniform{})", *id,
                                        *height ? "height" : "normal",
                                        *height ? ", one pixel wide, or the strength is 0" : " or empty")));
        }
        auto png = encode_png(image->width, image->height, *height ? PngPixels::Grey8 : PngPixels::Rgb8, map);
        if (!png) return fail(png.error());
        if (auto w = write_output_file(*out, *png, *srcs); !w) return fail(w.error());
        fmt::print("{}: PNG {}x{} {} map of texture 0x{:08X}\n", *out, image->width, image->height,
                   *height ? "height" : "normal", *id);
        return EXIT_OK;
      };
    }}));

Json stats_json(const SurfaceStats& s) {
  return Json{{"mean", to_json(s.mean)},
              {"stddev", to_json(s.stddev)},
              {"luminance", to_json(s.luminance)},
              {"variance", to_json(s.variance)},
              {"dominant_hue", to_json(s.dominant_hue)},
              {"saturation", to_json(s.saturation)}};
}

KESTRINE_REGISTER(register_command(Command{
    "classify", "Guesses the material category of a surface from its texture's colours and its type flags", 102,
    [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE... SURFACE_ID", *args, "sources, then the surface id")->required()->expected(2, -1);
      sub.add_flag("--json", *json, "print the category, the colour statistics and the surface type as JSON");
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->namespace_of(*ns, *id);
        auto img = surface_image(*srcs->resolver, space, *id);
        if (!img) return fail(img.error());
        const auto stats = compute_stats(img->image.rgba, img->image.width, img->image.height);
        const auto category = classify(stats, img->surface_type);
        if (*json) {
          print_json(Json{{"category", std::string(to_string(category))},
                          {"stats", stats_json(stats)},
                          {"surface_type", img->surface_type}});
        } else {
          fmt::print("{}\n", to_string(category));
        }
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
