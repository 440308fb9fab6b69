/*
 * Reads a DidMapper through the generic bin reader, and strings through its CompressedLengthString
 * form.
 */
#include "kestrine_dat/file_type/did_mapper.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<DidMapper> DidMapper::read_le(bin::Reader& r) { return bin::read<DidMapper>(r); }

namespace did_mapper {
bin::BinResult<std::string> read_pstring_byte(bin::Reader& r) {
  return bin::read_as<std::string, bin::CompressedLengthString>(r);
}
}  // namespace did_mapper

}  // namespace kestrine_dat
