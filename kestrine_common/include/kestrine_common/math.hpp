// Small fixed-layout math records shared with the rest of the client. Floats are kept as
// their raw bits: nothing is normalised or validated.
#pragma once

#include <string_view>
#include <tuple>

#include "kestrine_common/bin_record.hpp"

namespace kestrine_common::math {

using bin::field;

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;

  static constexpr std::string_view record_name = "Vector3";
  static constexpr auto fields() {
    return std::tuple{field("x", &Vector3::x), field("y", &Vector3::y), field("z", &Vector3::z)};
  }
};

// Stored scalar first: w, x, y, z.
struct Quaternion {
  float w = 1;
  float x = 0;
  float y = 0;
  float z = 0;

  static constexpr std::string_view record_name = "Quaternion";
  static constexpr auto fields() {
    return std::tuple{field("w", &Quaternion::w), field("x", &Quaternion::x), field("y", &Quaternion::y),
                      field("z", &Quaternion::z)};
  }
};

struct Plane {
  Vector3 normal;
  float d = 0;

  static constexpr std::string_view record_name = "Plane";
  static constexpr auto fields() { return std::tuple{field("normal", &Plane::normal), field("d", &Plane::d)}; }
};

struct Sphere {
  Vector3 center;
  float radius = 0;

  static constexpr std::string_view record_name = "Sphere";
  static constexpr auto fields() {
    return std::tuple{field("center", &Sphere::center), field("radius", &Sphere::radius)};
  }
};

}  // namespace kestrine_common::math
