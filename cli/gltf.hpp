// A small writer of glTF 2.0 binary files (.glb): one binary buffer holding every view, with
// accessors, meshes, materials, textures from embedded PNG images, and one scene of nodes. The
// JSON chunk is built with nlohmann-json; the container (header, JSON and BIN chunks, 4-byte
// padding) is written here. Used for terrain and, later, model export.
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

struct Material {
  std::string name;
  std::array<float, 4> base_color{1, 1, 1, 1};
  std::optional<int> base_color_texture;  // a texture index
  float metallic = 0;
  float roughness = 1;
  bool double_sided = false;
};

class Builder {
 public:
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

  // The whole file; empty when it would exceed the 4 GiB the container can describe.
  [[nodiscard]] std::vector<std::uint8_t> glb() const;

 private:
  nlohmann::json views_ = nlohmann::json::array();
  nlohmann::json accessors_ = nlohmann::json::array();
  nlohmann::json images_ = nlohmann::json::array();
  nlohmann::json textures_ = nlohmann::json::array();
  nlohmann::json materials_ = nlohmann::json::array();
  nlohmann::json meshes_ = nlohmann::json::array();
  nlohmann::json nodes_ = nlohmann::json::array();
  std::vector<std::uint8_t> bin_;
};

}  // namespace kestrine_cli::gltf
