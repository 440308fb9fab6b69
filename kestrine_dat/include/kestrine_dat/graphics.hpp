// Placement and mesh records shared by graphics objects, setup models and environments.
#pragma once

#include <string_view>
#include <tuple>

#include "kestrine_common/binio.hpp"
#include "kestrine_common/math.hpp"

namespace kestrine_dat {

using kestrine_common::bin::field;
using kestrine_common::math::Plane;
using kestrine_common::math::Quaternion;
using kestrine_common::math::Sphere;
using kestrine_common::math::Vector3;

// A placement of an object, part or cell: 28 bytes.
struct Frame {
  Vector3 origin;
  Quaternion orientation;

  static constexpr std::string_view record_name = "Frame";
  static constexpr auto fields() {
    return std::tuple{field("origin", &Frame::origin), field("orientation", &Frame::orientation)};
  }
};

}  // namespace kestrine_dat
