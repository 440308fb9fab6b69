// Clothing tables (portal files 0x10xxxxxx): how a piece of clothing changes the models that wear
// it (parts swapped for other graphics objects, textures replaced on them) and the palette
// ranges that recolour the wearer.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/hash_table.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

using kestrine_common::bin::BinResult;
using kestrine_common::bin::Reader;

// 8 bytes.
struct CloTextureEffect {
  FileId old_texture = 0;
  FileId new_texture = 0;

  static constexpr std::string_view record_name = "CloTextureEffect";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("old_texture", &CloTextureEffect::old_texture),
                      field("new_texture", &CloTextureEffect::new_texture)};
  }
};

struct CloObjectEffect {
  std::uint32_t index = 0;     // part index of the setup model
  FileId model_id = 0;         // graphics object put in its place
  std::uint32_t num_clo_texture_effects = 0;
  std::vector<CloTextureEffect> clo_texture_effects;

  static constexpr std::string_view record_name = "CloObjectEffect";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using E = CloObjectEffect;
    return std::tuple{field("index", &E::index), field("model_id", &E::model_id),
                      count_of("num_clo_texture_effects", &E::num_clo_texture_effects, &E::clo_texture_effects),
                      list_by("clo_texture_effects", &E::clo_texture_effects, &E::num_clo_texture_effects)};
  }
};

struct ClothingBaseEffect {
  std::uint32_t num_clo_object_effects = 0;
  std::vector<CloObjectEffect> clo_object_effects;

  static constexpr std::string_view record_name = "ClothingBaseEffect";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using E = ClothingBaseEffect;
    return std::tuple{count_of("num_clo_object_effects", &E::num_clo_object_effects, &E::clo_object_effects),
                      list_by("clo_object_effects", &E::clo_object_effects, &E::num_clo_object_effects)};
  }
};

// 8 bytes.
struct CloSubPaletteRange {
  std::uint32_t offset = 0;
  std::uint32_t num_colors = 0;

  static constexpr std::string_view record_name = "CloSubPaletteRange";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("offset", &CloSubPaletteRange::offset), field("num_colors", &CloSubPaletteRange::num_colors)};
  }
};

// The ranges come before the palette set they take their colours from.
struct CloSubPalette {
  std::uint32_t num_ranges = 0;
  std::vector<CloSubPaletteRange> ranges;
  FileId palette_set = 0;

  static constexpr std::string_view record_name = "CloSubPalette";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using P = CloSubPalette;
    return std::tuple{count_of("num_ranges", &P::num_ranges, &P::ranges), list_by("ranges", &P::ranges, &P::num_ranges),
                      field("palette_set", &P::palette_set)};
  }
};

struct CloSubPalEffect {
  std::uint32_t icon = 0;
  std::uint32_t num_clo_sub_palettes = 0;
  std::vector<CloSubPalette> clo_sub_palettes;

  static constexpr std::string_view record_name = "CloSubPalEffect";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using E = CloSubPalEffect;
    return std::tuple{field("icon", &E::icon),
                      count_of("num_clo_sub_palettes", &E::num_clo_sub_palettes, &E::clo_sub_palettes),
                      list_by("clo_sub_palettes", &E::clo_sub_palettes, &E::num_clo_sub_palettes)};
  }
};

struct ClothingTable {
  FileId id = 0;
  std::map<FileId, ClothingBaseEffect> clothing_base_effects;  // by setup model id
  std::map<std::uint32_t, CloSubPalEffect> clothing_sub_pal_effects;

  static constexpr std::string_view record_name = "ClothingTable";
  // The table's own fields (its id, keys and table headers) add no context.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &ClothingTable::id),
                      field<HashTable<>>("clothing_base_effects", &ClothingTable::clothing_base_effects),
                      field<HashTable<>>("clothing_sub_pal_effects", &ClothingTable::clothing_sub_pal_effects)};
  }
  // Reads a table stored in `order`: only little-endian tables exist, any other order fails
  // with the assertion "ClothingTable is little-endian only".
  static BinResult<ClothingTable> read(Reader& r, std::endian order);
};

}  // namespace kestrine_dat
