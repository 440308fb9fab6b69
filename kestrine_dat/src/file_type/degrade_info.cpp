/*
 * Decodes a GfxObjDegradeInfo from a byte span with the shared unpack template.
 */
#include "kestrine_dat/file_type/degrade_info.hpp"

namespace kestrine_dat {

BinResult<GfxObjDegradeInfo> GfxObjDegradeInfo::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<GfxObjDegradeInfo>(bytes);
}

}  // namespace kestrine_dat
