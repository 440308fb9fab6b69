// JSON forms of the mesh and BSP records that graphics objects and environments share.
#pragma once

#include <variant>

#include "json.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_cli {

// UV indices are small per-vertex numbers, not a byte payload: print them as numbers.
template <>
struct JsonOf<kestrine_dat::Polygon> {
  static Json to(const kestrine_dat::Polygon& p) {
    Json j = record_json(p);
    j["pos_uv_indices"] = Json(p.pos_uv_indices);
    j["neg_uv_indices"] = Json(p.neg_uv_indices);
    return j;
  }
};

template <class T>
struct JsonOf<kestrine_dat::Box<T>> {
  static Json to(const kestrine_dat::Box<T>& b) { return b ? to_json(*b) : Json(nullptr); }
};

// A node is an object whose "kind" names its variant, beside the variant's own fields.
template <>
struct JsonOf<kestrine_dat::BspNode> {
  static Json to(const kestrine_dat::BspNode& n) {
    static constexpr const char* kinds[] = {"Leaf", "Internal", "Portal"};
    Json j = Json::object();
    j["kind"] = kinds[n.node.index()];
    std::visit([&](const auto& v) { j.update(record_json(v)); }, n.node);
    return j;
  }
};

}  // namespace kestrine_cli
