// A field that holds the id of another file (a surface of a graphics object, the parts of a
// setup): stored as its little-endian u32, and a u32 to every use of it, but a type of its own,
// so that the value walk marks it as a file id (value::FileId) and front ends can link it to the
// record it names. JSON prints it as the number it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "kestrine_common/bin_record.hpp"

namespace kestrine_common {

struct FileId {
  std::uint32_t id = 0;

  constexpr FileId() = default;
  constexpr FileId(std::uint32_t v) : id(v) {}                // NOLINT: implicit, as a u32 is
  constexpr operator std::uint32_t() const { return id; }     // NOLINT: implicit, as a u32 is

  // Four bytes, read and written as one plain field, so lists of ids keep the fast paths of
  // fixed-size elements.
  static constexpr std::string_view record_name = "FileId";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() { return std::tuple{bin::field("id", &FileId::id)}; }
};
static_assert(sizeof(FileId) == 4);

}  // namespace kestrine_common

template <>
struct std::hash<kestrine_common::FileId> {
  std::size_t operator()(kestrine_common::FileId f) const noexcept { return std::hash<std::uint32_t>{}(f.id); }
};

template <>
struct fmt::formatter<kestrine_common::FileId> : fmt::formatter<std::uint32_t> {
  auto format(kestrine_common::FileId f, format_context& ctx) const {
    return fmt::formatter<std::uint32_t>::format(f.id, ctx);
  }
};
