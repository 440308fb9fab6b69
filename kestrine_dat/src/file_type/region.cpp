/*
 * Reads regions and their component descriptions through the shared binary layer, and checks a
 * region before it is written. Region can be read from a running reader or from a byte span.
 */
#include "kestrine_dat/file_type/region.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<SkyObject> SkyObject::unpack(bin::Reader& r) { return bin::read<SkyObject>(r); }
bin::BinResult<SkyDesc> SkyDesc::unpack(bin::Reader& r) { return bin::read<SkyDesc>(r); }
bin::BinResult<SoundDesc> SoundDesc::unpack(bin::Reader& r) { return bin::read<SoundDesc>(r); }
bin::BinResult<SceneDesc> SceneDesc::unpack(bin::Reader& r) { return bin::read<SceneDesc>(r); }
bin::BinResult<TerrainDesc> TerrainDesc::unpack(bin::Reader& r) { return bin::read<TerrainDesc>(r); }
bin::BinResult<RegionMisc> RegionMisc::unpack(bin::Reader& r) { return bin::read<RegionMisc>(r); }
bin::BinResult<Region> Region::unpack(bin::Reader& r) { return bin::read<Region>(r); }
bin::BinResult<Region> Region::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Region>(bytes); }

// The optional parts must match parts_mask in both directions. A set bit with an empty part fails,
// and so does a held part whose bit is clear, since a reader relies on the mask to know which
// parts follow.
bin::BinResult<void> Region::check_write(const bin::Writer& w) const {
  struct Part {
    std::uint32_t bit;
    bool held;
    std::string_view name;
  };
  const Part parts[] = {{HasSkyInfo, sky_info.has_value(), "sky_info"},
                        {HasSoundInfo, sound_info.has_value(), "sound_info"},
                        {HasSceneInfo, scene_info.has_value(), "scene_info"},
                        {HasRegionMisc, region_misc.has_value(), "region_misc"}};
  for (const auto& p : parts) {
    const bool flagged = (parts_mask & p.bit) != 0;
    if (flagged != p.held) {
      // The first mismatch in the order of the list is reported, so later ones show up only once
      // it is resolved.
      return std::unexpected(bin::BinError::custom(
          w.pos(), fmt::format("Region 0x{:08X} {} {} but its parts_mask 0x{:08X} {} bit 0x{:X}", id,
                               p.held ? "holds" : "lacks", p.name, parts_mask, flagged ? "has" : "lacks", p.bit)));
    }
  }
  return {};
}

}  // namespace kestrine_dat
