// Surfaces: JSON through the record's field list; the branch not taken prints as null.
#include "json.hpp"
#include "kestrine_dat/file_type/surface.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::Surface;

KESTRINE_REGISTER(register_kind(KindInfo{
    "surface", json_printer<Surface>([](std::span<const std::uint8_t> b) { return Surface::unpack(b); }), {},
    portal_prefix(0x08)}));

}  // namespace
}  // namespace kestrine_cli
