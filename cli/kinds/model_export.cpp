// Graphics objects and setup models as glTF 2.0 models (.glb, or .gltf when OUT says so): one
// mesh per object with one primitive per surface, materials from the surfaces (textures
// decoded through the sources and embedded as PNG, solid colours as base colours,
// translucency as alpha blending), and for a setup model one node per part in its default
// placement.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>

#include "gltf.hpp"
#include "kinds/model_export.hpp"
#include "image_out.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"
#include "kestrine_dat/derived/model_mesh.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"
#include "registry.hpp"

namespace kestrine_cli {
namespace {

using namespace kestrine_dat;

DatError other(std::string text) { return DatError(DatError::Other{std::move(text)}); }

// "what 0x........: " before an error of something an entry refers to.
DatError within(const std::string& what, std::uint32_t id, const DatError& e) {
  // Each level that passes a failure up puts its own id in front, so an unreadable surface reads
  // as "gfx_obj 0x...: surface 0x...: cause". The result is a DatError::Other, so the kind of the
  // inner error survives only as text.
  return other(fmt::format("{} 0x{:08X}: {}", what, id, e.to_string()));
}

// The model's z axis points up; glTF's y does: the root node turns (x, y, z) into (x, z, -y).
constexpr std::array<float, 4> Z_UP_TO_Y_UP{-0.70710678f, 0, 0, 0.70710678f};

// Builds one glTF model in b_. add_gfx_obj or add_setup starts at the top, and mesh, material and
// texture call downwards, fetching records by id. Each of those three returns an index into the
// builder, so a thing must be added before whatever refers to it. After an error the builder may
// hold part of a model, so the writer is then to be dropped, as model_gltf does.
class ModelWriter {
 public:
  ModelWriter(const ExportContext& ctx, gltf::ImageStorage images) : ctx_(ctx), b_(images) {}

  // A reference holds only an id, so it is looked up in the namespace of the exported entry.
  Result<Bytes> fetch(std::uint32_t id) const { return ctx_.sources.get_file_by_key(ResourceKey{ctx_.ns, id}); }

  // The mesh of a graphics object (built once however many parts show it); none when the object
  // draws no face, as a pruned one.
  Result<std::optional<int>> mesh(std::uint32_t id) {
    // The result has three states: an error, an empty optional for an object that draws nothing,
    // and a mesh index. Callers must test both levels, as add_gfx_obj does with `!m` and then
    // `!*m`.
    if (const auto it = meshes_.find(id); it != meshes_.end()) return it->second;
    auto bytes = fetch(id);
    if (!bytes) return std::unexpected(within("gfx_obj", id, bytes.error()));
    auto object = GfxObj::unpack(*bytes);
    if (!object) return std::unexpected(within("gfx_obj", id, DatError(std::move(object.error()))));
    auto built = build_mesh(*object);
    if (!built) return std::unexpected(std::move(built.error()));
    std::vector<gltf::Primitive> primitives;
    for (const auto& s : built->surfaces) {
      auto material = this->material(s.surface_id);
      if (!material) return std::unexpected(within("gfx_obj", id, material.error()));
      primitives.push_back(gltf::Primitive{{{"POSITION", b_.add_floats(s.positions, "VEC3", true)},
                                            {"NORMAL", b_.add_floats(s.normals, "VEC3")},
                                            {"TEXCOORD_0", b_.add_floats(s.uvs, "VEC2")}},
                                           b_.add_indices(s.indices),
                                           *material});
    }
    // glTF allows no mesh without primitives, so none is added for an empty object. The empty
    // index is remembered as well, which spares a second fetch when another part shows the same
    // object. Failures are not remembered.
    std::optional<int> index;
    if (!primitives.empty()) index = b_.add_mesh(fmt::format("gfx_obj 0x{:08X}", id), primitives);
    meshes_.emplace(id, index);
    return index;
  }

  Result<void> add_gfx_obj(std::uint32_t id) {
    auto m = mesh(id);
    if (!m) return std::unexpected(std::move(m.error()));
    if (!*m) return std::unexpected(nothing_drawn(id));
    // The rotation is a quaternion in glTF's x, y, z, w order: -90 degrees about x, with sin(-45°)
    // = -0.7071 and cos(-45°) = 0.7071. A point (0, 0, 1) on top of the model lands at (0, 1, 0).
    b_.add_node(gltf::Node{fmt::format("gfx_obj 0x{:08X}", id), *m, {}, Z_UP_TO_Y_UP, {}, {{"axes", "x, y up, -z"}}});
    return {};
  }

  // Part nodes go in first, because the root node lists them by index. They keep the model's own
  // z-up placement, and the root alone turns the whole, so a part must not be turned again.
  Result<void> add_setup(const SetupModel& setup) {
    auto at_rest = setup_parts_at_rest(setup);
    if (!at_rest) return std::unexpected(std::move(at_rest.error()));
    std::vector<int> children;
    bool drawn = false;
    for (std::size_t i = 0; i < at_rest->parts.size(); ++i) {
      const auto& part = at_rest->parts[i];
      auto m = mesh(part.gfx_obj_id);
      if (!m) return std::unexpected(within("setup_model", setup.id, m.error()));
      drawn = drawn || m->has_value();
      // A part that draws nothing still gets a node, with no mesh, so the part numbers in the node
      // names stay those of the model.
      gltf::Node node{fmt::format("part {}: gfx_obj 0x{:08X}", i, part.gfx_obj_id), *m, {}, {}, {}, nullptr};
      node.translation = part.translation;
      node.rotation = part.rotation;
      children.push_back(b_.add_node(node));
    }
    if (!drawn) {
      return std::unexpected(other(fmt::format("setup_model 0x{:08X}: none of its {} parts draws a face; there is "
                                               "nothing to export",
                                               setup.id, setup.parts.size())));
    }
    b_.add_node(gltf::Node{fmt::format("setup_model 0x{:08X}", setup.id), {}, {}, Z_UP_TO_Y_UP, children,
                           {{"axes", "x, y up, -z"}}});
    return {};
  }

  [[nodiscard]] const gltf::Builder& builder() const { return b_; }

 private:
  static DatError nothing_drawn(std::uint32_t id) {
    return other(fmt::format("gfx_obj 0x{:08X} has no drawing polygons (a pruned object keeps only its collision "
                             "faces); export one that draws, or its setup model",
                             id));
  }

  // The material of a surface (one per surface however many objects paint with it).
  Result<int> material(std::uint32_t surface_id) {
    if (const auto it = materials_.find(surface_id); it != materials_.end()) return it->second;
    auto bytes = fetch(surface_id);
    if (!bytes) return std::unexpected(within("surface", surface_id, bytes.error()));
    auto surface = Surface::unpack(*bytes);
    if (!surface) return std::unexpected(within("surface", surface_id, DatError(std::move(surface.error()))));
    gltf::Material m;
    m.name = fmt::format("surface 0x{:08X}", surface_id);
    // A NaN or infinite value counts as opaque, since clamp would let NaN through into the alpha.
    const float t = std::isfinite(surface->translucency) ? std::clamp(surface->translucency, 0.0f, 1.0f) : 0.0f;
    if (surface->texture_refs) {
      auto texture = this->texture(surface->texture_refs->orig_texture_id);
      if (!texture) return std::unexpected(within("surface", surface_id, texture.error()));
      m.base_color_texture = *texture;
    } else {
      // The colour is read as 0xAARRGGBB and its top byte is ignored: 0x80FF0000 gives red 1,
      // green 0, blue 0. A surface with neither texture nor colour comes out white.
      const std::uint32_t c = surface->color_value.value_or(0xFFFFFFFF);
      m.base_color = {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f};
    }
    // Translucency is the share of what lies behind that shows through.
    m.base_color[3] = 1.0f - t;
    namespace st = surface_type;
    // Blending is tested first, so a clip-mapped surface that is also translucent blends. The mode
    // matters because glTF ignores alpha in its default opaque mode.
    if (t > 0 || (surface->surface_type & (st::Translucent | st::Alpha | st::InvAlpha)) != 0) {
      m.alpha_mode = gltf::AlphaMode::Blend;
    } else if ((surface->surface_type & st::Base1ClipMap) != 0) {
      m.alpha_mode = gltf::AlphaMode::Mask;
    }
    const int index = b_.add_material(m);
    materials_.emplace(surface_id, index);
    return index;
  }

  // The texture of an image reference: a surface texture's first (largest) image, decoded
  // with its palette; a reference straight to a texture file is taken as that texture.
  Result<int> texture(std::uint32_t ref) {
    // Up to two hops: the reference may name a listing, whose first entry names the texture. The
    // id itself tells which kind it is.
    std::uint32_t texture_id = ref;
    if (from_id(ref) != DatFileType::Texture) {
      auto bytes = fetch(ref);
      if (!bytes) return std::unexpected(within("surface texture", ref, bytes.error()));
      auto listing = SurfaceTexture::unpack(*bytes);
      if (!listing) return std::unexpected(within("surface texture", ref, DatError(std::move(listing.error()))));
      if (listing->textures.empty()) {
        return std::unexpected(other(fmt::format("surface texture 0x{:08X} lists no texture", ref)));
      }
      texture_id = listing->textures.front();
    }
    // The key is the final texture id and not `ref`, so two listings that start with the same
    // image share one embedded PNG.
    if (const auto it = textures_.find(texture_id); it != textures_.end()) return it->second;
    auto bytes = fetch(texture_id);
    if (!bytes) return std::unexpected(within("texture", texture_id, bytes.error()));
    auto image = decode_texture(*bytes, ctx_.sources, ctx_.ns, texture_id);
    if (!image) return std::unexpected(std::move(image.error()));
    auto png = encode_png(image->width, image->height, PngPixels::Rgba8, image->rgba);
    if (!png) return std::unexpected(within("texture", texture_id, png.error()));
    const int index = b_.add_png_texture(*png, fmt::format("texture 0x{:08X}", texture_id));
    textures_.emplace(texture_id, index);
    return index;
  }

  // Held by reference: the context must outlive the writer.
  const ExportContext& ctx_;
  gltf::Builder b_;
  std::map<std::uint32_t, std::optional<int>> meshes_;
  std::map<std::uint32_t, int> materials_;
  std::map<std::uint32_t, int> textures_;
};

Result<std::string> export_gltf(const ExportContext& ctx, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& out) {
  // The name is checked on ctx.target, while the data goes to `out`. An empty target passes and
  // gives the binary form. Case is ignored, so OUT.GLTF is written as JSON, but a target without
  // an extension is refused.
  std::string ext = ctx.target.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!ctx.target.empty() && ext != ".glb" && ext != ".gltf") {
    return std::unexpected(other(fmt::format("{}: a model is written as glTF; name the output OUT.glb (binary) or "
                                             "OUT.gltf (JSON)",
                                             ctx.target.string())));
  }
  const bool json = ext == ".gltf";
  std::string what;
  auto file = model_gltf(ctx, bytes, json, &what);
  if (!file) return std::unexpected(std::move(file.error()));
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
  // Closing flushes the last buffered bytes, so the stream is tested only afterwards. That one
  // test also covers a failed open or write, as the failure state persists.
  f.close();
  if (!f) return std::unexpected(DatError(DatError::PathError{out, IoError::from_errno(errno)}));
  return fmt::format("{}: glTF {} of {}", out.string(), json ? "JSON" : "binary", what);
}

// One exporter serves both kinds, and model_gltf tells them apart by id.
KESTRINE_REGISTER(register_exporter(Exporter{
    "glb", of_kinds({"gfx_obj", "setup_model"}), export_gltf, "model", {"gltf"}}));

}  // namespace

Result<Bytes> model_gltf(const ExportContext& ctx, std::span<const std::uint8_t> bytes, bool json, std::string* what) {
  ModelWriter w(ctx, json ? gltf::ImageStorage::DataUris : gltf::ImageStorage::BufferViews);
  std::string described;
  // The top byte of the id decides: 0x02000123 >> 24 is 0x02, a setup model.
  if ((ctx.id >> 24) == 0x02) {
    auto setup = SetupModel::unpack(bytes);
    if (!setup) return std::unexpected(DatError(std::move(setup.error())));
    if (auto r = w.add_setup(*setup); !r) return std::unexpected(std::move(r.error()));
    described = fmt::format("setup model 0x{:08X} with {} parts", ctx.id, setup->parts.size());
  } else {
    // This path goes by id alone, and mesh() fetches the object through the sources.
    if (auto r = w.add_gfx_obj(ctx.id); !r) return std::unexpected(std::move(r.error()));
    described = fmt::format("graphics object 0x{:08X}", ctx.id);
  }
  // Filled before the file is assembled, so it means something only when the call succeeds.
  if (what != nullptr) *what = std::move(described);
  if (json) {
    const auto text = w.builder().gltf_json();
    return Bytes(text.begin(), text.end());
  }
  auto file = w.builder().glb();
  // The builder reports an oversized model as an empty result: the binary format stores its total
  // length in 32 bits.
  if (file.empty()) return std::unexpected(other("the model is too large for a glTF binary file (4 GiB)"));
  return file;
}

}  // namespace kestrine_cli
