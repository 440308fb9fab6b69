// Palette sets: JSON through the record's field list.
#include "json.hpp"
#include "kestrine_dat/file_type/palette_set.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::PaletteSet;

KESTRINE_REGISTER(register_kind(KindInfo{
    "palette_set", json_printer<PaletteSet>([](std::span<const std::uint8_t> b) { return PaletteSet::unpack(b); }),
    {}, portal_prefix(0x0F)}));

}  // namespace
}  // namespace kestrine_cli
