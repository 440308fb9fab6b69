// degrade_info: the detail levels of graphics objects (read only).
#include "json.hpp"
#include "kestrine_dat/file_type/degrade_info.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::GfxObjDegradeInfo;

KESTRINE_REGISTER(register_kind(KindInfo{
    "degrade_info",
    json_printer<GfxObjDegradeInfo>([](std::span<const std::uint8_t> b) { return GfxObjDegradeInfo::unpack(b); }),
    nullptr, portal_prefix(0x11)}));

}  // namespace
}  // namespace kestrine_cli
