// environment: libraries of cell structures (read only).
#include "geometry_json.hpp"
#include "kestrine_dat/file_type/environment.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::Environment;

KESTRINE_REGISTER(register_kind(KindInfo{
    "environment", json_printer<Environment>([](std::span<const std::uint8_t> b) { return Environment::unpack(b); }),
    nullptr, portal_prefix(0x0D)}));

}  // namespace
}  // namespace kestrine_cli
