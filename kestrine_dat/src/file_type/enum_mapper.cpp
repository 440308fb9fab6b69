/*
 * Reads an EnumMapper by forwarding to the shared binary reader template.
 */
#include "kestrine_dat/file_type/enum_mapper.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<EnumMapper> EnumMapper::read_le(bin::Reader& r) { return bin::read<EnumMapper>(r); }

}  // namespace kestrine_dat
