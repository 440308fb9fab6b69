// Setup models (portal files 0x02xxxxxx): graphics objects assembled into one articulated
// object, with per-part data, keyed placements carrying animation hooks, collision
// cylinders and spheres, lights and five trailing identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/animation_hook.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// A part placed at a frame: 32 bytes.
struct LocationType {
  std::uint32_t part_id = 0;
  Frame frame;

  static constexpr std::string_view record_name = "LocationType";
  static constexpr auto fields() {
    return std::tuple{field("part_id", &LocationType::part_id), field("frame", &LocationType::frame)};
  }
};

// A vertical collision cylinder: 20 bytes.
struct CylSphere {
  Vector3 origin;
  float radius = 0;
  float height = 0;

  static constexpr std::string_view record_name = "CylSphere";
  static constexpr auto fields() {
    return std::tuple{field("origin", &CylSphere::origin), field("radius", &CylSphere::radius),
                      field("height", &CylSphere::height)};
  }
};

// A light attached to the model: 44 bytes.
struct LightInfo {
  Frame viewer_space_location;
  std::uint32_t color = 0;
  float intensity = 0;
  float falloff = 0;
  float cone_angle = 0;

  static constexpr std::string_view record_name = "LightInfo";
  static constexpr auto fields() {
    return std::tuple{field("viewer_space_location", &LightInfo::viewer_space_location),
                      field("color", &LightInfo::color), field("intensity", &LightInfo::intensity),
                      field("falloff", &LightInfo::falloff), field("cone_angle", &LightInfo::cone_angle)};
  }
};

// A placement of the parts: one pose read with the owning model's part count.
struct PlacementType {
  AnimationFrame animation_frame;

  static constexpr std::string_view record_name = "PlacementType";
  static constexpr auto fields() { return std::tuple{field("animation_frame", &PlacementType::animation_frame)}; }

  static BinResult<PlacementType> read(Reader& r, std::uint32_t part_count);
  BinResult<void> write(Writer& w) const { return kestrine_common::bin::write(w, animation_frame); }
};

// Bits of SetupModel::flags; other bits are carried as read.
struct SetupModelFlags {
  static constexpr std::uint32_t HAS_PART_LINKS = 0x1;
  static constexpr std::uint32_t HAS_PART_VECTORS = 0x2;
};

// An identifier stored as a u32 in which 0 means none.
struct IdOrZero {
  static BinResult<void> read(Reader& r, std::optional<FileId>& m);
  static BinResult<void> write(Writer& w, const std::optional<FileId>& m);
};

struct SetupModel {
  FileId id = 0;
  std::uint32_t flags = 0;  // written as stored: keep it in step with part_links and part_vectors
  std::vector<FileId> parts;         // graphics object of each part
  std::vector<std::uint32_t> part_links;    // one per part when flags has HAS_PART_LINKS, else empty
  std::vector<Vector3> part_vectors;        // one per part when flags has HAS_PART_VECTORS, else empty
  std::map<std::int32_t, LocationType> primary_locations;
  std::map<std::int32_t, LocationType> secondary_locations;
  std::map<std::int32_t, PlacementType> placements;  // each with one frame per part
  std::vector<CylSphere> cylspheres;
  std::vector<Sphere> spheres;
  float height = 0;
  float radius = 0;
  float aux_value_1 = 0;
  float aux_value_2 = 0;
  Sphere sorting_sphere;
  Sphere selection_sphere;
  std::map<std::int32_t, LightInfo> lights;
  std::optional<FileId> trailer_id_1;
  std::optional<FileId> trailer_id_2;
  std::optional<FileId> trailer_id_3;
  std::optional<FileId> trailer_id_4;
  std::optional<FileId> trailer_id_5;

  static constexpr std::string_view record_name = "SetupModel";
  // A model's own fields add no context: only the records it holds do.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Count = CountLe<std::uint32_t>;
    constexpr auto links = [](const SetupModel& m) { return (m.flags & SetupModelFlags::HAS_PART_LINKS) != 0; };
    constexpr auto vectors = [](const SetupModel& m) { return (m.flags & SetupModelFlags::HAS_PART_VECTORS) != 0; };
    constexpr auto part_count = [](const SetupModel& m) { return m.parts.size(); };
    return std::tuple{field("id", &SetupModel::id),
                      field("flags", &SetupModel::flags),
                      field<List<Count>>("parts", &SetupModel::parts),
                      when(links, list_by("part_links", &SetupModel::part_links, part_count)),
                      when(vectors, list_by("part_vectors", &SetupModel::part_vectors, part_count)),
                      field<Map<Count>>("primary_locations", &SetupModel::primary_locations),
                      field<Map<Count>>("secondary_locations", &SetupModel::secondary_locations),
                      list_handing<NegativeWorded<&SetupModel::negative_placement_count>>(
                          "placements", &SetupModel::placements, stored_count<std::int32_t>, part_count),
                      field<List<Count>>("cylspheres", &SetupModel::cylspheres),
                      field<List<Count>>("spheres", &SetupModel::spheres),
                      field("height", &SetupModel::height),
                      field("radius", &SetupModel::radius),
                      field("aux_value_1", &SetupModel::aux_value_1),
                      field("aux_value_2", &SetupModel::aux_value_2),
                      field("sorting_sphere", &SetupModel::sorting_sphere),
                      field("selection_sphere", &SetupModel::selection_sphere),
                      field<Map<Count>>("lights", &SetupModel::lights),
                      field<IdOrZero>("trailer_id_1", &SetupModel::trailer_id_1),
                      field<IdOrZero>("trailer_id_2", &SetupModel::trailer_id_2),
                      field<IdOrZero>("trailer_id_3", &SetupModel::trailer_id_3),
                      field<IdOrZero>("trailer_id_4", &SetupModel::trailer_id_4),
                      field<IdOrZero>("trailer_id_5", &SetupModel::trailer_id_5)};
  }

  // The error of a negative placement count, which names the model.
  static std::string negative_placement_count(const SetupModel& m, std::int64_t count);
  // Per-part lists, placements and flags that disagree would not read back.
  BinResult<void> check_write(const Writer& w) const;

  // Parses one model; bytes after it are not examined. A negative placement count fails with
  // "SetupModel 0x<id> declared negative placement count <count>". On failure the cursor is
  // back where the model began.
  static BinResult<SetupModel> unpack(Reader& r);
  static BinResult<SetupModel> unpack(std::span<const std::uint8_t> bytes);
  // Writes the model, keyed tables in ascending key order. Fails when the per-part lists or
  // a placement's frames disagree with the part count or the stored flags, or a hook's
  // payload with its type, since such a model would not read back.
  BinResult<void> pack(Writer& w) const;
  BinResult<Bytes> pack() const;
  // Reduces the model for stripped archives: removes every light.
  void prune() { lights.clear(); }
};

}  // namespace kestrine_dat
