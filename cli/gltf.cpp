/*
 * Builds a glTF 2.0 asset in memory and writes it either as JSON with embedded data or as a binary
 * GLB. The add methods append to one array per kind of object and return the new index, which
 * callers pass on to link accessors to views, meshes to accessors and nodes to meshes. Raw bytes
 * gather in one shared buffer through add_view. Both writers take a padded copy of that buffer and
 * build the document from it, leaving the builder unchanged.
 */
#include "gltf.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrine_cli::gltf {

namespace {

using nlohmann::json;

// Writes the lowest byte first whatever the machine's order, as GLB requires: 20 becomes 14 00 00
// 00 in hex.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Numbers per element of an accessor type. Anything not listed counts as one, which is right for
// SCALAR; another type has to be added here before add_floats can use it.
std::size_t components(const std::string& type) {
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  if (type == "MAT4") return 16;
  return 1;
}

}  // namespace

int Builder::add_view(std::span<const std::uint8_t> bytes, Target target) {
  while (bin_.size() % 4 != 0) bin_.push_back(0);
  // Built before the bytes are appended, because bin_.size() is the view's offset only until then.
  // The padding above puts that offset on a multiple of 4, as float and 32-bit index accessors
  // need: after 5 bytes, three zeros are added and the view starts at 8. byteLength leaves the
  // padding out.
  json v = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}};
  if (target != Target::None) v["target"] = static_cast<int>(target);
  bin_.insert(bin_.end(), bytes.begin(), bytes.end());
  views_.push_back(std::move(v));
  return static_cast<int>(views_.size() - 1);
}

// count is in elements, not single numbers. The view index is written as given, without a check,
// and bounds appear only when passed.
int Builder::add_accessor(int view, ComponentType component, std::size_t count, const std::string& type,
                          std::optional<std::vector<double>> min, std::optional<std::vector<double>> max) {
  json a = {{"bufferView", view}, {"componentType", static_cast<int>(component)}, {"count", count}, {"type", type}};
  if (min) a["min"] = *min;
  if (max) a["max"] = *max;
  accessors_.push_back(std::move(a));
  return static_cast<int>(accessors_.size() - 1);
}

// Bounds are kept per component, with i % k choosing the component. The VEC3 values 1, 2, 3, 4, 0,
// 6 give min 1, 0, 3, max 4, 2, 6 and a count of 2. glTF requires such bounds for vertex
// positions.
int Builder::add_floats(std::span<const float> values, const std::string& type, bool with_bounds) {
  const std::size_t k = components(type);
  std::optional<std::vector<double>> lo, hi;
  if (with_bounds) {
    // Starting from the infinities lets the first element set both bounds; finite bounds therefore
    // need at least one element.
    lo.emplace(k, std::numeric_limits<double>::infinity());
    hi.emplace(k, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < values.size(); ++i) {
      (*lo)[i % k] = std::min((*lo)[i % k], static_cast<double>(values[i]));
      (*hi)[i % k] = std::max((*hi)[i % k], static_cast<double>(values[i]));
    }
  }
  // The floats are copied as they lie in memory, while glTF data is little-endian, so this relies
  // on a little-endian machine, as add_indices does.
  const int view =
      add_view(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()), Target::ArrayBuffer);
  return add_accessor(view, ComponentType::Float, values.size() / k, type, std::move(lo), std::move(hi));
}

int Builder::add_indices(std::span<const std::uint32_t> indices) {
  const int view = add_view(std::span(reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size_bytes()),
                            Target::ElementArrayBuffer);
  return add_accessor(view, ComponentType::UnsignedInt, indices.size(), "SCALAR");
}

// Each call adds one image and one texture, so the newest image is the new texture's source.
// Sampler 0 is the single sampler that document writes whenever there are textures.
int Builder::add_png_texture(std::span<const std::uint8_t> png, const std::string& name) {
  if (image_storage_ == ImageStorage::DataUris) {
    images_.push_back({{"name", name}, {"uri", "data:image/png;base64," + base64(png)}});
  } else {
    const int view = add_view(png);
    // An image held in a buffer view must state its type, as glTF demands; a data URI carries it
    // in its prefix.
    images_.push_back({{"name", name}, {"bufferView", view}, {"mimeType", "image/png"}});
  }
  textures_.push_back({{"source", images_.size() - 1}, {"sampler", 0}});
  return static_cast<int>(textures_.size() - 1);
}

// Settings that match the glTF defaults, single-sided and opaque, are left out. The cutoff is
// written only for MASK, the one mode that uses it.
int Builder::add_material(const Material& m) {
  json pbr = {{"baseColorFactor", m.base_color}, {"metallicFactor", m.metallic}, {"roughnessFactor", m.roughness}};
  if (m.base_color_texture) pbr["baseColorTexture"] = {{"index", *m.base_color_texture}};
  json mat = {{"name", m.name}, {"pbrMetallicRoughness", std::move(pbr)}};
  if (m.double_sided) mat["doubleSided"] = true;
  if (m.alpha_mode == AlphaMode::Blend) mat["alphaMode"] = "BLEND";
  if (m.alpha_mode == AlphaMode::Mask) {
    mat["alphaMode"] = "MASK";
    mat["alphaCutoff"] = m.alpha_cutoff;
  }
  materials_.push_back(std::move(mat));
  return static_cast<int>(materials_.size() - 1);
}

// Attributes, indices and material are indices returned by earlier add calls. A primitive without
// indices draws its vertices in order, and one without a material gets the glTF default.
int Builder::add_mesh(const std::string& name, const std::vector<Primitive>& primitives) {
  json prims = json::array();
  for (const auto& p : primitives) {
    json attrs = json::object();
    for (const auto& [semantic, accessor] : p.attributes) attrs[semantic] = accessor;
    json j = {{"attributes", std::move(attrs)}, {"mode", p.mode}};
    if (p.indices) j["indices"] = *p.indices;
    if (p.material) j["material"] = *p.material;
    prims.push_back(std::move(j));
  }
  meshes_.push_back({{"name", name}, {"primitives", std::move(prims)}});
  return static_cast<int>(meshes_.size() - 1);
}

int Builder::add_node(const std::string& name, int mesh, const json& extras) {
  return add_node(Node{name, mesh, {}, {}, {}, extras});
}

// Absent fields are omitted, and glTF then assumes no translation or rotation. Children are node
// indices; document uses them to find the scene's roots.
int Builder::add_node(const Node& node) {
  json n = {{"name", node.name}};
  if (node.mesh) n["mesh"] = *node.mesh;
  if (node.translation) n["translation"] = *node.translation;
  if (node.rotation) n["rotation"] = *node.rotation;
  if (!node.children.empty()) n["children"] = node.children;
  if (!node.extras.is_null()) n["extras"] = node.extras;
  nodes_.push_back(std::move(n));
  return static_cast<int>(nodes_.size() - 1);
}

// Packs up to three bytes into the top of a 24-bit value and emits it six bits at a time. The
// single byte 0x4D gives the digits 19 and 16, "TQ", and then "==".
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    // n bytes need n + 1 digits; the remaining places of the four are filled with '='.
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? digits[(v >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

// Pads a copy to a multiple of 4, the length a GLB chunk must have, so more can still be added to
// the builder afterwards.
std::vector<std::uint8_t> Builder::padded_bin() const {
  std::vector<std::uint8_t> bin = bin_;
  while (bin.size() % 4 != 0) bin.push_back(0);
  return bin;
}

// bin must be the same padded buffer the caller goes on to write, since its size becomes the
// buffer's byteLength.
json Builder::document(const std::vector<std::uint8_t>& bin) const {
  json doc = {{"asset", {{"version", "2.0"}, {"generator", "kestrine"}}}};
  // The scene's roots: every node that is no other node's child.
  std::vector<bool> child(nodes_.size(), false);
  // Marks every node that another lists as a child; an index beyond the nodes marks nothing. With
  // three nodes where node 2 has children 0 and 1, the only root is 2.
  for (const auto& n : nodes_) {
    if (!n.contains("children")) continue;
    for (const auto& c : n["children"]) {
      if (c.get<std::size_t>() < child.size()) child[c.get<std::size_t>()] = true;
    }
  }
  json scene_nodes = json::array();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!child[i]) scene_nodes.push_back(i);
  }
  doc["scene"] = 0;
  doc["scenes"] = json::array({{{"nodes", scene_nodes}}});
  // These top-level arrays are written only when filled, because glTF does not allow them to be
  // empty.
  if (!nodes_.empty()) doc["nodes"] = nodes_;
  if (!meshes_.empty()) doc["meshes"] = meshes_;
  if (!materials_.empty()) doc["materials"] = materials_;
  if (!textures_.empty()) {
    doc["textures"] = textures_;
    doc["images"] = images_;
    // 9729 linear, 9987 linear-mipmap-linear, 10497 repeat.
    doc["samplers"] = json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
  }
  if (!accessors_.empty()) doc["accessors"] = accessors_;
  if (!views_.empty()) doc["bufferViews"] = views_;
  // The one buffer that every view refers to as 0. It has no uri here: in a GLB that means the
  // binary chunk, and gltf_json adds a uri itself.
  if (!bin.empty()) doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
  return doc;
}

std::string Builder::gltf_json() const {
  const auto bin = padded_bin();
  json doc = document(bin);
  // Uses the same emptiness test as document, so buffers[0] already exists when the uri is added.
  if (!bin.empty()) doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin);
  // dump throws when a string is not valid UTF-8, so names given to the builder must be; glb
  // depends on this too.
  return doc.dump();
}

std::vector<std::uint8_t> Builder::glb() const {
  const auto bin = padded_bin();
  std::string text = document(bin).dump();
  while (text.size() % 4 != 0) text.push_back(' ');  // the JSON chunk is padded with spaces

  std::vector<std::uint8_t> out;
  // A 12-byte file header, then 8 bytes of length and type before each chunk. With 100 bytes of
  // text and 40 of data that is 12 + 8 + 100 + 8 + 40 = 168. The sum is 64-bit so that the limit
  // check below sees the true size.
  const std::uint64_t total = 12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size());
  // GLB stores its length in 32 bits; a larger asset returns an empty vector, which callers must
  // treat as failure.
  if (total > std::numeric_limits<std::uint32_t>::max()) return {};
  out.reserve(static_cast<std::size_t>(total));
  append_u32(out, 0x46546C67);  // "glTF"
  append_u32(out, 2);
  append_u32(out, static_cast<std::uint32_t>(total));
  // A chunk's length includes its padding but not its own 8-byte header, unlike the total above,
  // which covers the whole file.
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  append_u32(out, 0x4E4F534A);  // "JSON"
  out.insert(out.end(), text.begin(), text.end());
  // Without data the chunk is left out entirely, in step with the total and with a document that
  // then has no buffers.
  if (!bin.empty()) {
    append_u32(out, static_cast<std::uint32_t>(bin.size()));
    append_u32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

}  // namespace kestrine_cli::gltf
