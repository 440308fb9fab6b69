// terrain, normalmap and classify: the derived data of landblocks, textures and surfaces.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "command.hpp"
#include "output.hpp"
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
#include "kestrine_dat/derived/world_terrain.hpp"
#include "terrain_out.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// The command refuses larger factors: at 256 a landblock is already 4.2 million vertices.
constexpr std::uint32_t kMaxCommandSubdiv = 256;

// Wraps a plain message as a DatError, so that text made in this file travels through Result and
// fail() like the library's own errors.
DatError other(std::string message) { return DatError(DatError::Other{std::move(message)}); }

// ---------------------------------------------------------------------------------------------
// terrain

// "MIN:MAX" in metres, MIN below MAX, both finite.
std::optional<HeightRange> parse_height_range(const std::string& text) {
  // The search starts at index 1, so MIN can't be empty: ":300" has no usable colon and is
  // refused. For "-10:300" the colon is at index 3, giving -10 and 300.
  const auto colon = text.find(':', 1);
  if (colon == std::string::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<double> {
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed, so "10m" fails, as does an empty MAX. The finiteness test
    // is needed because from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || p != t.data() + t.size() || t.empty() || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  const auto lo = number(std::string_view(text).substr(0, colon));
  const auto hi = number(std::string_view(text).substr(colon + 1));
  // Equal bounds are refused too: "5:5" would leave a range of zero width to spread over the
  // 16-bit scale.
  if (!lo || !hi || !(*lo < *hi)) return std::nullopt;
  return HeightRange{*lo, *hi};
}

// The largest area mesh the command writes: 4 Mi vertices (2049 x 2049), a few hundred MB.
constexpr std::uint64_t kMaxAreaVertices = 2049ull * 2049ull;

// The handler works in stages: it checks the arguments, resolves the output target, opens the
// sources, builds one mesh, then writes and reports it. Both the single landblock and the area end
// up in the same mesh, columns, rows and what variables, so everything after the build is shared.
KESTRINE_REGISTER(register_command(Command{
    "terrain",
    "Subdivides a landblock (or an area of them) into a render mesh: JSON, glTF (.glb, .gltf) or a 16-bit height "
    "map (.png)",
    100,
    [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto subdiv = std::make_shared<std::uint32_t>(4);
      auto seed = std::make_shared<std::uint64_t>(0);
      auto json = std::make_shared<bool>(false);
      auto seamless = std::make_shared<bool>(false);
      auto area = std::make_shared<std::string>();
      auto range_text = std::make_shared<std::string>();
      auto out = std::make_shared<std::string>();
      // One argument is enough for the parser because --area needs only sources; the handler
      // itself asks for two when no area is given.
      sub.add_option("SOURCE... LANDBLOCK_ID", *args,
                     "sources, then the landblock, 0xXXYY or 0xXXYYFFFF (only sources with --area)")
          ->required()
          ->expected(1, -1);
      sub.add_option("--subdiv", *subdiv, fmt::format("subdivision factor, 1 to {} (default 4)", kMaxCommandSubdiv));
      sub.add_option("--seed", *seed, "world noise seed (default 0)");
      sub.add_option("--namespace", *ns, "namespace of the landblocks (default eor/cell)");
      sub.add_flag("--seamless", *seamless,
                   "border vertices take their noise from their world position, so neighbours share their border "
                   "heights");
      sub.add_option("--area", *area,
                     "0xXXYY-0xXXYY: every landblock of the rectangle (south-west and north-east corners) as one "
                     "seamless mesh");
      sub.add_option("--height-range", *range_text,
                     "MIN:MAX metres mapped to 0 and 65535 in a .png (default: the mesh's own range); write "
                     "--height-range=-10:300 for a negative MIN");
      sub.add_flag("--json", *json, "print the subdivided landblock as JSON");
      sub.add_option("-o,--output", *out,
                     "write a .glb or .gltf mesh (y up) or a .png height map (north up); a directory receives "
                     "XXYYFFFF.glb; - writes the .glb to standard output");
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace an existing file whose bytes differ");
      return [=]() -> int {
        // A copy is taken because the landblock id is popped off its end when no area is given;
        // with --area every argument is a source.
        std::vector<std::string> source_args(args->begin(), args->end());
        std::uint16_t first = 0, second = 0;
        if (!area->empty()) {
          // Without a dash both halves become nullopt, so a lone landblock gets the same usage
          // message as a malformed one.
          const auto dash = area->find('-');
          const auto a = dash == std::string::npos ? std::nullopt : parse_landblock(area->substr(0, dash));
          const auto b = dash == std::string::npos ? std::nullopt : parse_landblock(area->substr(dash + 1));
          if (!a || !b) {
            return usage(fmt::format("--area {}: not two landblocks joined by '-' (each {})", *area, LANDBLOCK_FORMS));
          }
          // XX (east) is the high byte and YY (north) the low byte, and each is compared
          // separately. Comparing whole numbers would let 0x0105-0x0203 through although its
          // second corner lies further south; the message then suggests 0x0103-0x0205, the smaller
          // and larger value of each axis. Equal corners pass and make an area of one landblock.
          if ((*b >> 8) < (*a >> 8) || (*b & 0xFF) < (*a & 0xFF)) {
            return usage(fmt::format("--area {}: the second corner must be east and north of the first (XX and YY "
                                     "each at least the first's); try --area 0x{:04X}-0x{:04X}",
                                     *area, std::min(*a >> 8, *b >> 8) << 8 | std::min(*a & 0xFF, *b & 0xFF),
                                     std::max(*a >> 8, *b >> 8) << 8 | std::max(*a & 0xFF, *b & 0xFF)));
          }
          first = *a;
          second = *b;
        } else {
          if (args->size() < 2) return usage("give the sources, then the landblock id (or --area 0xXXYY-0xXXYY)");
          const auto landblock = parse_landblock(args->back());
          if (!landblock) {
            return usage(fmt::format("not a landblock id: {} (a landblock is {})", args->back(), LANDBLOCK_FORMS));
          }
          // A single landblock sets both corners, and first alone then supplies the record id,
          // file name and origin.
          first = second = *landblock;
          source_args.pop_back();
        }
        // The option parser sets no bounds on the factor, so both ends are checked here before any
        // mesh is built.
        if (*subdiv == 0) return usage("--subdiv 0: subdiv_factor must be >= 1");
        if (*subdiv > kMaxCommandSubdiv) {
          return usage(fmt::format("--subdiv {}: at most {} (a larger mesh would not fit in memory)", *subdiv,
                                   kMaxCommandSubdiv));
        }
        // An empty optional means that no range was asked for, and height_png is then handed none.
        std::optional<HeightRange> range;
        if (!range_text->empty()) {
          range = parse_height_range(*range_text);
          if (!range) {
            return usage(fmt::format("--height-range {}: expected MIN:MAX in metres with MIN below MAX, e.g. "
                                     "--height-range=0:512",
                                     *range_text));
          }
        }
        std::optional<OutputTarget> target;
        if (!out->empty()) {
          // Mixing the two on one stream would corrupt both the binary .glb and the JSON. With -o
          // naming a file, --json remains allowed and both outputs are produced.
          if (*out == "-" && *json) return usage("-o - and --json both write to standard output; give one of them");
          // The last field is the name used inside a directory: landblock 0xA9B4 gives
          // A9B4FFFF.glb, and the area 0xA9B4-0xAAB5 gives A9B4-AAB5.glb.
          const OutputSpec spec{
              "terrain",
              {"glb", "gltf", "png"},
              "mesh (or height map)",
              area->empty() ? fmt::format("{:04X}FFFF.glb", first)
                                            : fmt::format("{:04X}-{:04X}.glb", first, second)};
          auto resolved = resolve_output(*out, spec, source_args);
          if (!resolved) return resolved.error();
          target = std::move(*resolved);
        }
        // Standard output always gets .glb; with no target the extension stays empty. The writer
        // is picked from this string further down.
        const std::string ext = !target ? "" : target->to_stdout ? ".glb" : "." + target->format;
        // An empty extension fails this test as well, so a height range without -o is refused
        // rather than silently ignored.
        if (range && ext != ".png") {
          return usage(fmt::format("--height-range applies to a .png height map; -o {} is not one", *out));
        }
        // Sources are opened only after every argument has been checked, so a mistyped option is
        // reported without reading any of them.
        auto srcs = open_sources(source_args);
        if (!srcs) return fail(srcs.error());
        const std::string space = ns->value_or(std::string(EOR_CELL_NAMESPACE));
        // Warnings go to standard error because standard output may be carrying the .glb or the
        // JSON.
        const TerrainWarning warn = [](const std::string& w) { fmt::print(stderr, "warning: {}\n", w); };

        SubdividedLandblock mesh;
        std::uint32_t columns = 0, rows = 0;
        int sides = 0;
        std::string what;
        if (!area->empty()) {
          // The vertex limit covers the whole area: 2049 x 2049 is 4,198,401, about what one
          // landblock takes at factor 256, so larger areas need smaller factors. --seamless isn't
          // passed on here; it matters only to the single-landblock call.
          auto a = subdivide_area(*srcs->resolver, space, first, second, *subdiv, *seed, kMaxAreaVertices, warn);
          if (!a) return fail(a.error());
          columns = a->columns;
          rows = a->rows;
          mesh = std::move(a->mesh);
          what = fmt::format("area 0x{:04X}-0x{:04X}", first, second);
        } else {
          const std::uint32_t record_id = landblock_record_id(first);
          auto one = subdivide_from_sources(*srcs->resolver, space, first, *subdiv, *seed,
                                            SubdivSettings{.seamless = *seamless}, warn);
          if (!one) {
            // A landblock that is simply absent gets only the error from fail(). Any other error
            // is preceded by this line, which names the record and the namespace it was looked up
            // in.
            if (!one.error().get<DatError::NotFound>()) {
              fmt::print(stderr, "landblock 0x{:08X} ({}) cannot be read as a landblock\n", record_id, space);
            }
            return fail(one.error());
          }
          // One landblock is a square grid, so both dimensions are its grid_size. They are read
          // before the mesh is moved out of the result.
          columns = rows = one->mesh.grid_size;
          sides = one->neighbours;
          mesh = std::move(one->mesh);
          what = fmt::format("landblock 0x{:08X}", record_id);
        }
        if (target) {
          // Here the id carries zeros in its low half: 0xA9B4 becomes 0xA9B40000. The cast comes
          // before the shift because a uint16_t would be promoted to signed int, where such a
          // value doesn't fit. The origin is the south-west corner at 192 m per landblock: 0xA9 is
          // 169, so x is 32448, and 0xB4 is 180, so y is 34560.
          const TerrainGltfInfo info{
              area->empty() ? fmt::format("landblock 0x{:08X}", std::uint32_t{first} << 16)
                            : fmt::format("area 0x{:04X}-0x{:04X}", first, second),
              {{"landblock_id", std::uint32_t{first} << 16},
               {"origin_m", {(first >> 8) * 192, (first & 0xFF) * 192}},
               {"axes", "x east, y up, -z north"}}};
          // Only height_png receives this counter, so it stays 0 for the glTF formats.
          std::size_t clipped = 0;
          // The last branch can only be .png, since the spec above admits three formats. All three
          // writers return their bytes in memory, so a failed encoding ends the command before
          // write_output is called.
          auto bytes = ext == ".glb"    ? terrain_glb(mesh, info)
                       : ext == ".gltf" ? terrain_gltf_json(mesh, info)
                                        : height_png(mesh, columns, rows, range, &clipped);
          if (!bytes) return fail(bytes.error());
          // Clipping is a warning and not an error: the height map is still written.
          if (clipped > 0) {
            fmt::print(stderr, "warning: {} of {} heights lie outside --height-range {} and were clipped\n", clipped,
                       mesh.vertex_count, *range_text);
          }
          // The file is written before anything is reported, so the "written to" text below can't
          // appear after a failed write.
          if (auto w = write_output(*target, *bytes, *force); w != EXIT_OK) return w;
        }
        if (*json) {
          print_json(mesh_json(mesh));
        } else {
          // The neighbour count appears only for a single landblock, as the area branch never sets
          // sides. Three indices make one triangle.
          status("{}: {}x{} vertices, {} triangles, heights {} to {} m{}{}", what, columns, rows,
                     mesh.indices.size() / 3, mesh.min_height, mesh.max_height,
                     area->empty() ? fmt::format(", {} of 4 neighbours", sides) : std::string(),
                     !target ? "; -o FILE (.glb, .gltf, .png) or --json writes it" : ", written to " + target->label());
        }
        return EXIT_OK;
      };
    }}));

// ---------------------------------------------------------------------------------------------
// normalmap and classify

struct Image {
  // Size in pixels; rgba holds four bytes per pixel in the order red, green, blue, alpha.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// Refuses an id whose content type is known to be another one than `wanted`.
Result<void> expect_type(const std::string& ns, std::uint32_t id, DatFileType wanted, std::string_view what) {
  const auto type = kestrine_dat::classify(ns, id);
  // An id that classify can't place, or that counts as Custom, passes: its content is then left
  // for the decoder to judge. Only a definite mismatch is refused, which gives a clearer message
  // than a failed unpack.
  if (type && *type != wanted && *type != DatFileType::Custom) {
    return std::unexpected(other(fmt::format("0x{:08X} is a {} file, not a {}; give a {} id", id, to_string(*type),
                                             what, what)));
  }
  return {};
}

// Serves both normalmap, with the id the user typed, and surface_image, with an id read from a
// surface texture; the type check therefore covers ids found in the data too.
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

// The surface type travels with the pixels because the material guess needs both, and only the
// surface record holds it.
struct SurfaceImage {
  Image image;
  std::uint32_t surface_type = 0;
};

// The first texture of the surface's surface texture, or a 1 x 1 image of a solid surface's colour.
Result<SurfaceImage> surface_image(const ResourceSource& sources, const std::string& ns, std::uint32_t id) {
  // Follows a chain of three records in one namespace: surface, surface texture, texture. Errors
  // on the way are mostly wrapped with the ids involved, since the user knows only the surface id.
  if (auto t = expect_type(ns, id, DatFileType::Surface, "surface"); !t) return std::unexpected(std::move(t.error()));
  auto bytes = sources.get_file_by_key(ResourceKey{ns, id});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto surface = Surface::unpack(*bytes);
  if (!surface) return std::unexpected(other(fmt::format("surface 0x{:08X}: {}", id, DatError(surface.error()).to_string())));
  SurfaceImage out;
  // Set before the branch, so solid and textured surfaces both return it.
  out.surface_type = surface->surface_type;
  if (!surface->texture_refs) {
    // The colour is packed with alpha in the top byte, while the image wants alpha last:
    // 0x80FF4020 becomes FF 40 20 80. A surface without a colour value counts as 0, a black pixel
    // with alpha 0.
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
  // This must come before front(), which is undefined on an empty vector.
  if (st->textures.empty()) {
    return std::unexpected(other(fmt::format("surface 0x{:08X}: its surface texture 0x{:08X} lists no texture", id, st_id)));
  }
  auto image = decode_texture(sources, ns, st->textures.front());
  if (!image) return std::unexpected(std::move(image.error()));
  out.image = std::move(*image);
  return out;
}

// The handler resolves the output before it opens the sources, then decodes the texture, derives
// one map from its luminance and encodes that as a PNG of the same size.
KESTRINE_REGISTER(register_command(Command{
    "normalmap", "Writes a texture's normal map (RGB PNG) or, with --height, its height map (grey PNG)", 101,
    [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      auto strength = std::make_shared<float>(1.0f);
      auto height = std::make_shared<bool>(false);
      // Requiring two arguments guarantees that back() exists and that at least one source remains
      // once the id is taken off.
      sub.add_option("SOURCE... TEXTURE_ID", *args, "sources, then the texture id")->required()->expected(2, -1);
      sub.add_option("-o,--output", *out,
                     "output PNG file; a directory receives XXXXXXXX.normal.png (or .height.png); - for standard "
                     "output")
          ->required();
      sub.add_option("--strength", *strength, "gradient strength (default 1)");
      sub.add_flag("--height", *height, "write the 8-bit height map instead of the normal map");
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace an existing file whose bytes differ");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("not an id: {}", args->back()));
        // Only NaN and the infinities are stopped here; zero and negative strengths go on to the
        // generator.
        if (!std::isfinite(*strength)) return usage(fmt::format("--strength {}: not a finite number", *strength));
        const std::vector<std::string> sources(args->begin(), args->end() - 1);
        const char* which = *height ? "height" : "normal";
        // The id is padded to eight digits: 0x05001234 gives 05001234.normal.png, or
        // 05001234.height.png with --height.
        const OutputSpec spec{"normalmap",
                              {"png"},
                              fmt::format("{} map", which),
                              fmt::format("{:08X}.{}.png", *id, which)};
        auto target = resolve_output(*out, spec, sources);
        if (!target) return target.error();
        auto srcs = open_sources(sources);
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->namespace_of(*ns, *id);
        auto image = decode_texture(*srcs->resolver, space, *id);
        if (!image) return fail(image.error());
        const auto map = *height ? height_from_luminance(image->rgba, image->width, image->height, *strength)
                                 : normal_from_luminance(image->rgba, image->width, image->height, *strength);
        // An empty map is how the generators report that there is nothing to draw, so it has to be
        // caught before encoding, where the pixel data must match the image size.
        if (map.empty()) {
          return fail(other(fmt::format("texture 0x{:08X}: no {} map: the image has no relief (it is uniform{})", *id,
                                        *height ? "height" : "normal",
                                        *height ? ", one pixel wide, or the strength is 0" : " or empty")));
        }
        // The pixel format must agree with the generator chosen above: one byte per pixel for a
        // height map, three for a normal map.
        auto png = encode_png(image->width, image->height, *height ? PngPixels::Grey8 : PngPixels::Rgb8, map);
        if (!png) return fail(png.error());
        if (auto w = write_output(*target, *png, *force); w != EXIT_OK) return w;
        status("{}: PNG {}x{} {} map of texture 0x{:08X}", target->label(), image->width, image->height,
                   which, *id);
        return EXIT_OK;
      };
    }}));

// These keys are what scripts reading classify --json see, so renaming one changes the command's
// output format.
Json stats_json(const SurfaceStats& s) {
  return Json{{"mean", to_json(s.mean)},
              {"stddev", to_json(s.stddev)},
              {"luminance", to_json(s.luminance)},
              {"variance", to_json(s.variance)},
              {"dominant_hue", to_json(s.dominant_hue)},
              {"saturation", to_json(s.saturation)}};
}

// The surface is reduced to one image and its type flags by surface_image; the statistics of that
// image and the flags together decide the category. A solid surface goes the same way, with
// statistics taken from its single pixel.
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
        // This overload takes colour statistics and flags; the one called in expect_type takes a
        // namespace and an id and yields a file type.
        const auto category = classify(stats, img->surface_type);
        if (*json) {
          print_json(Json{{"category", std::string(to_string(category))},
                          {"stats", stats_json(stats)},
                          {"surface_type", img->surface_type}});
        } else {
          // Without --json the output is the bare category on a line of its own, with no id or
          // label around it.
          fmt::print("{}\n", to_string(category));
        }
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
