// Sound tables: JSON through the records' field lists, maps keyed by decimal code.
#include "json.hpp"
#include "kestrine_dat/file_type/sound_table.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::SoundTable;

KESTRINE_REGISTER(register_kind(KindInfo{
    "sound_table", json_printer<SoundTable>([](std::span<const std::uint8_t> b) { return SoundTable::unpack(b); }),
    {}, portal_prefix(0x20)}));

}  // namespace
}  // namespace kestrine_cli
