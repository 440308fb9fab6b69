// A small writer of glTF 2.0 files: one binary buffer holding every view, with accessors,
// meshes, materials, textures from embedded PNG images, and one scene of nodes. The JSON is
// built with nlohmann-json; the binary container (.glb: header, JSON and BIN chunks, 4-byte
// padding) is written here, and the JSON form (.gltf) carries the buffer and the images as
// data URIs. Used for terrain and model export.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrine_cli::gltf {

enum class ComponentType : int {
  UnsignedByte = 5121,
  UnsignedShort = 5123,
  UnsignedInt = 5125,
  Float = 5126,
};

enum class Target : int {
  None = 0,
  ArrayBuffer = 34962,         // vertex attributes
  ElementArrayBuffer = 34963,  // indices
};

struct Primitive {
  std::vector<std::pair<std::string, int>> attributes;  // e.g. {"POSITION", accessor}
  std::optional<int> indices;
  std::optional<int> material;
  int mode = 4;  // triangles
};

enum class AlphaMode { Opaque, Mask, Blend };

struct Material {
  std::string name;
  std::array<float, 4> base_color{1, 1, 1, 1};
  std::optional<int> base_color_texture;  // a texture index
  float metallic = 0;
  float roughness = 1;
  bool double_sided = false;
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // written for Mask only
};

// A node with its own placement relative to its parent; children are node indices. A node that
// is nobody's child is a root of the scene.
struct Node {
  std::string name;
  std::optional<int> mesh;
  std::optional<std::array<float, 3>> translation;
  std::optional<std::array<float, 4>> rotation;  // x, y, z, w, of unit length
  std::vector<int> children;
  nlohmann::json extras = nullptr;  // application data
};

// Where embedded images live: in views of the binary buffer (.glb), or as data URIs of their
// own (.gltf, where a buffer view of an image would only repeat it in base64).
enum class ImageStorage { BufferViews, DataUris };

class Builder {
 public:
  explicit Builder(ImageStorage images = ImageStorage::BufferViews) : image_storage_(images) {}

  // Appends bytes to the binary buffer (each view starts 4-byte aligned) and returns the view.
  int add_view(std::span<const std::uint8_t> bytes, Target target = Target::None);
  // An accessor over a whole view. `type` is "SCALAR", "VEC2", "VEC3" or "VEC4"; min and max
  // are written when given (glTF requires them for POSITION).
  int add_accessor(int view, ComponentType component, std::size_t count, const std::string& type,
                   std::optional<std::vector<double>> min = {}, std::optional<std::vector<double>> max = {});
  // Shorthands that add the view and the accessor together.
  int add_floats(std::span<const float> values, const std::string& type, bool with_bounds = false);
  int add_indices(std::span<const std::uint32_t> indices);
  // An embedded PNG and a texture showing it (linear filtering, repeat wrapping).
  int add_png_texture(std::span<const std::uint8_t> png, const std::string& name);
  int add_material(const Material& m);
  int add_mesh(const std::string& name, const std::vector<Primitive>& primitives);
  // A node of the default scene showing the mesh; `extras` is application data.
  int add_node(const std::string& name, int mesh, const nlohmann::json& extras = nullptr);
  int add_node(const Node& node);

  // The whole file; empty when it would exceed the 4 GiB the container can describe.
  [[nodiscard]] std::vector<std::uint8_t> glb() const;
  // The JSON form, with the buffer as a data URI.
  [[nodiscard]] std::string gltf_json() const;

 private:
  nlohmann::json views_ = nlohmann::json::array();
  nlohmann::json accessors_ = nlohmann::json::array();
  nlohmann::json images_ = nlohmann::json::array();
  nlohmann::json textures_ = nlohmann::json::array();
  nlohmann::json materials_ = nlohmann::json::array();
  nlohmann::json meshes_ = nlohmann::json::array();
  nlohmann::json nodes_ = nlohmann::json::array();
  std::vector<std::uint8_t> bin_;
  ImageStorage image_storage_;

  // The document without its buffers, and the padded binary buffer.
  [[nodiscard]] nlohmann::json document(const std::vector<std::uint8_t>& bin) const;
  [[nodiscard]] std::vector<std::uint8_t> padded_bin() const;
};

// Standard base64 with padding, as data URIs carry bytes.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace kestrine_cli::gltf
