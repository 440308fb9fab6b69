/*
 * Unpacks a cell landblock through the shared binary reader, converting its error to a DatError.
 */
#include "kestrine_dat/landblock.hpp"

namespace kestrine_dat {

Result<CellLandblock> CellLandblock::unpack(std::span<const std::uint8_t> bytes) {
  auto lb = kestrine_common::bin::unpack<CellLandblock>(bytes);
  if (!lb) return std::unexpected(DatError(lb.error()));
  return *lb;
}

}  // namespace kestrine_dat
