// Scenes (portal ids 0x12xxxxxx): object placements that decorate terrain. The region's scene
// types list them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/object_desc.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct Scene {
  FileId id = 0;
  std::vector<ObjectDesc> objects;  // in file order

  static constexpr std::string_view record_name = "Scene";
  static constexpr bool field_contexts = false;  // a short read is plain end of data
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &Scene::id), field<U32CountList<>>("objects", &Scene::objects)};
  }
  // Parses one scene; the cursor is left after the last placement.
  static kestrine_common::bin::BinResult<Scene> unpack(kestrine_common::bin::Reader& r);
  static kestrine_common::bin::BinResult<Scene> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
