// One object placed by a scene: 76 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct ObjectDesc {
  FileId object_id = 0;  // the placed object (a graphics object or setup model)
  Frame base_frame;             // where it stands in the scene
  std::array<float, 8> float_params{};
  std::array<std::uint32_t, 3> int_params{};

  static constexpr std::string_view record_name = "ObjectDesc";
  // Its own fields add no context: a short read is plain end of data, inside the frame with the
  // frame's contexts.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    return std::tuple{field("object_id", &ObjectDesc::object_id), field("base_frame", &ObjectDesc::base_frame),
                      field("float_params", &ObjectDesc::float_params),
                      field("int_params", &ObjectDesc::int_params)};
  }
  static kestrine_common::bin::BinResult<ObjectDesc> unpack(kestrine_common::bin::Reader& r);
};

}  // namespace kestrine_dat
