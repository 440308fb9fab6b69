/*
 * Reads a ClothingTable through the shared binary reader, refusing big-endian requests before any
 * byte is consumed.
 */
#include "kestrine_dat/file_type/clothing.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<ClothingTable> ClothingTable::read(Reader& r, std::endian order) {
  if (order != std::endian::little) {
    return std::unexpected(bin::BinError::assertion(r.pos(), "ClothingTable is little-endian only"));
  }
  return bin::read<ClothingTable>(r);
}

}  // namespace kestrine_dat
