/*
 * Reads an ObjectDesc from the reader's current position through the shared binary reader.
 */
#include "kestrine_dat/file_type/object_desc.hpp"

namespace kestrine_dat {

kestrine_common::bin::BinResult<ObjectDesc> ObjectDesc::unpack(kestrine_common::bin::Reader& r) {
  return kestrine_common::bin::read<ObjectDesc>(r);
}

}  // namespace kestrine_dat
