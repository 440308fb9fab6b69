// Palettes: JSON through the record's field list (colours as 0xAARRGGBB integers).
#include "json.hpp"
#include "kestrine_dat/file_type/palette.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::Palette;

KESTRINE_REGISTER(register_kind(KindInfo{
    "palette", json_printer<Palette>([](std::span<const std::uint8_t> b) { return Palette::unpack(b); }), {},
    portal_prefix(0x04)}));

}  // namespace
}  // namespace kestrine_cli
