// gfx_obj: graphics objects, printed and packed back (optionally pruned to their collision form).
#include "geometry_json.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::GfxObj;

KESTRINE_REGISTER(register_kind(KindInfo{
    "gfx_obj",
    json_printer<GfxObj>([](std::span<const std::uint8_t> b) { return GfxObj::unpack(b); }),
    repacker<GfxObj>([](std::span<const std::uint8_t> b) { return GfxObj::unpack(b); }),
    portal_prefix(0x01)}));

}  // namespace
}  // namespace kestrine_cli
