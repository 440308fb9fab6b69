// Object templates: the definition from which world objects are made, a class id, a type code
// and the object's typed properties.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/properties.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

struct Weenie {
  std::uint32_t class_id = 0;
  std::uint32_t weenie_type = 0;
  // Only the numbers each family knows are kept (an unknown number is dropped as it is read).
  kestrine_common::properties::WorldObjectProperties properties;

  static constexpr std::string_view record_name = "Weenie";
  // Read by hand in the original format: a failure (a short template, a string that does not
  // read) comes back as the reader's own error, without contexts.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("class_id", &Weenie::class_id), field("weenie_type", &Weenie::weenie_type),
                      skip("reserved", 4),
                      by_hand("properties", &Weenie::properties, &read_properties, &write_properties)};
  }
  // Seven buckets, one per family, each entry applied to the store as it is read: the store
  // decides what a number means, which no field form can say.
  static kestrine_common::bin::BinResult<void> read_properties(kestrine_common::bin::Reader& r, Weenie& w);
  static kestrine_common::bin::BinResult<void> write_properties(kestrine_common::bin::Writer& w, const Weenie& t);

  // Bytes after the last bucket are not inspected.
  static Result<Weenie> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
