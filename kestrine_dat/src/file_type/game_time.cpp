/*
 * Reads Season and GameTime records, each by forwarding to the shared binary reader template.
 */
#include "kestrine_dat/file_type/game_time.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<Season> Season::unpack(bin::Reader& r) { return bin::read<Season>(r); }
bin::BinResult<GameTime> GameTime::unpack(bin::Reader& r) { return bin::read<GameTime>(r); }

}  // namespace kestrine_dat
