// BSP trees over the polygons of graphics objects and cell structures: one node format whose
// optional parts depend on which tree (drawing, physics or cell) is being read or written.
// The library reads, holds and writes these trees; it does not query them.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine_common/box.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::Box;

enum class BspTreeKind : std::uint8_t { Drawing = 0, Physics = 1, Cell = 2 };

// Deepest tree read or written; deeper input fails cleanly instead of exhausting the stack.
// Real trees are a few dozen levels deep at most.
inline constexpr std::size_t MAX_BSP_DEPTH = 1024;

struct BspNode;

// A portal reference of a portal node: 4 bytes.
struct PortalPoly {
  std::uint16_t portal_index = 0;
  std::uint16_t poly_id = 0;

  static constexpr std::string_view record_name = "PortalPoly";
  static constexpr auto fields() {
    return std::tuple{field("portal_index", &PortalPoly::portal_index), field("poly_id", &PortalPoly::poly_id)};
  }
};

// Leaf: only physics trees store more than the index.
struct BspLeaf {
  static constexpr std::uint32_t TAG = 0x4C454146;  // "LEAF", stored "FAEL"

  std::uint32_t leaf_index = 0;
  std::uint32_t solid = 0;
  std::optional<Sphere> sphere;
  std::vector<std::uint16_t> polygons;

  static constexpr std::string_view record_name = "Leaf";
  static constexpr std::string_view variant_name = "Leaf";
  static constexpr bool hand_written = true;  // read and written by BspNode, by tree kind
  static constexpr auto fields() {
    return std::tuple{field("leaf_index", &BspLeaf::leaf_index), field("solid", &BspLeaf::solid),
                      field("sphere", &BspLeaf::sphere), field("polygons", &BspLeaf::polygons)};
  }
};

// Internal node. `node_type` holds the tag's characters so that its little-endian bytes
// spell the code: stored "nnPB" is code BPnn and node_type 0x6E6E5042. The code says which
// children a file stores; the writer follows the children held.
struct InternalNode {
  std::uint32_t node_type = 0;
  Plane splitting_plane;
  Box<BspNode> pos;
  Box<BspNode> neg;
  std::optional<Sphere> sphere;
  std::vector<std::uint16_t> polygons;

  // The tag (first character in the most significant byte) for a node_type, and back.
  static constexpr std::uint32_t tag_of(std::uint32_t node_type) { return std::byteswap(node_type); }
  // The node_type of a four-character code such as "BPIN".
  static constexpr std::uint32_t code(std::string_view c) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[3])) << 24;
  }

  static constexpr std::string_view record_name = "InternalNode";
  static constexpr std::string_view variant_name = "Internal";
  static constexpr bool hand_written = true;
  static constexpr auto fields() {
    return std::tuple{field("node_type", &InternalNode::node_type),
                      field("splitting_plane", &InternalNode::splitting_plane), field("pos", &InternalNode::pos),
                      field("neg", &InternalNode::neg),       field("sphere", &InternalNode::sphere),
                      field("polygons", &InternalNode::polygons)};
  }
};

// Portal node: both children always present; drawing trees add a sphere, polygons and portals.
struct BspPortal {
  static constexpr std::uint32_t TAG = 0x504F5254;  // "PORT", stored "TROP"

  Plane splitting_plane;
  Box<BspNode> pos;
  Box<BspNode> neg;
  std::optional<Sphere> sphere;
  std::vector<std::uint16_t> polygons;
  std::vector<PortalPoly> portals;

  static constexpr std::string_view record_name = "BspPortal";
  static constexpr std::string_view variant_name = "Portal";
  static constexpr bool hand_written = true;
  static constexpr auto fields() {
    return std::tuple{field("splitting_plane", &BspPortal::splitting_plane), field("pos", &BspPortal::pos),
                      field("neg", &BspPortal::neg),           field("sphere", &BspPortal::sphere),
                      field("polygons", &BspPortal::polygons), field("portals", &BspPortal::portals)};
  }
  // Reads the body after the PORT tag.
  static BinResult<BspPortal> read(Reader& r, BspTreeKind kind);
};

struct BspNode {
  using Leaf = BspLeaf;
  using Internal = InternalNode;
  using Portal = BspPortal;

  std::variant<Leaf, Internal, Portal> node;

  BspNode() = default;
  BspNode(Leaf n) : node(std::move(n)) {}      // NOLINT: a node is any of its variants
  BspNode(Internal n) : node(std::move(n)) {}  // NOLINT
  BspNode(Portal n) : node(std::move(n)) {}    // NOLINT

  // Reads one node and its subtree. A tree deeper than MAX_BSP_DEPTH fails with a custom
  // error; a short buffer with the end-of-data error. On failure the cursor is back at the
  // node's first byte.
  static BinResult<BspNode> read(Reader& r, BspTreeKind kind);
  // The same into a record's tree (a BspNode or an optional one), which a failure leaves as it
  // was.
  template <class Tree>
  static BinResult<void> read_into(Reader& r, BspTreeKind kind, Tree& tree) {
    auto t = read(r, kind);
    if (!t) return std::unexpected(std::move(t.error()));
    tree = std::move(*t);
    return {};
  }
  // Writes the node and its subtree. Fails on a portal node missing a child and on trees
  // deeper than MAX_BSP_DEPTH, which could not be read back.
  BinResult<void> write(Writer& w, BspTreeKind kind) const;
  // The bytes the node and its subtree pack to in a tree of this kind (for writers that size
  // their buffer once); levels beyond MAX_BSP_DEPTH, which the writer refuses, count nothing.
  [[nodiscard]] std::size_t packed_size_hint(BspTreeKind kind) const;

};

}  // namespace kestrine_dat
