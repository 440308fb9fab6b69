// JSON forms of the mesh and BSP records that graphics objects and environments share.
#pragma once

#include "json.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_cli {

template <class T>
struct JsonOf<kestrine_dat::Box<T>> {
  static Json to(const kestrine_dat::Box<T>& b) { return b ? to_json(*b) : Json(nullptr); }
};

// A node prints as its variant: "kind" names it, beside the variant's own fields.
template <>
struct JsonOf<kestrine_dat::BspNode> {
  static Json to(const kestrine_dat::BspNode& n) { return to_json(n.node); }
};

}  // namespace kestrine_cli
