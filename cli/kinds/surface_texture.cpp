// Surface textures: JSON through the record's field list.
#include "json.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::SurfaceTexture;

KESTRINE_REGISTER(register_kind(KindInfo{
    "surface_texture",
    json_printer<SurfaceTexture>([](std::span<const std::uint8_t> b) { return SurfaceTexture::unpack(b); }), {},
    portal_prefix(0x05)}));

}  // namespace
}  // namespace kestrine_cli
