// env_cell: interior cells of the cell database, printed and packed back (optionally pruned).
#include "json.hpp"
#include "kestrine_dat/file_type/env_cell.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::EnvCell;

// Interior cells are the cell database's ids whose low 16 bits are 0x0100..0xFFFD.
bool is_interior_cell(std::string_view ns, std::uint32_t id) {
  const auto low = id & 0xFFFF;
  return ns == kestrine_dat::EOR_CELL_NAMESPACE && low >= 0x0100 && low <= 0xFFFD;
}

KESTRINE_REGISTER(register_kind(KindInfo{
    "env_cell",
    json_printer<EnvCell>([](std::span<const std::uint8_t> b) { return EnvCell::unpack(b); }),
    repacker<EnvCell>([](std::span<const std::uint8_t> b) { return EnvCell::unpack(b); }),
    is_interior_cell}));

}  // namespace
}  // namespace kestrine_cli
