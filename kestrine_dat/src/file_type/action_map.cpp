/*
 * Reads an ActionMap by handing the reader to the generic bin::read.
 */
#include "kestrine_dat/file_type/action_map.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<ActionMap> ActionMap::read_le(bin::Reader& r) { return bin::read<ActionMap>(r); }

}  // namespace kestrine_dat
