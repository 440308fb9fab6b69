// landblock: the terrain of one outdoor landblock.
#include "json.hpp"
#include "kestrine_dat/landblock.hpp"

namespace kestrine_cli {
namespace {

KESTRINE_REGISTER(register_kind(KindInfo{
    "landblock", json_printer<kestrine_dat::CellLandblock>(kestrine_dat::CellLandblock::unpack), {},
    [](std::string_view ns, std::uint32_t id) {
      return ns == kestrine_dat::EOR_CELL_NAMESPACE && (id & 0xFFFF) == 0xFFFF;
    }}));

}  // namespace
}  // namespace kestrine_cli
