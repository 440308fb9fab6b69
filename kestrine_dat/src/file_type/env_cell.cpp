/*
 * Packs and unpacks an EnvCell through the shared binary templates, and checks that its flags
 * agree with the optional parts it holds.
 */
#include "kestrine_dat/file_type/env_cell.hpp"

#include <fmt/format.h>


namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<void> EnvCell::check_write(const Writer& w) const {
  const bool statics = (flags & EnvCellFlags::HAS_STATIC_OBJS) != 0;
  const bool restriction = (flags & EnvCellFlags::HAS_RESTRICTION_OBJ) != 0;
  // One direction only: objects without the flag are refused, but the flag with an empty list
  // passes.
  if (!statics && !static_objects.empty()) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), fmt::format("EnvCell flags 0x{:08X} do not announce the {} static objects held", flags,
                             static_objects.size())));
  }
  // Here both directions count: a flag without an object fails just as an object without its flag
  // does.
  if (restriction != restriction_obj.has_value()) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), fmt::format("EnvCell flags 0x{:08X} disagree with the restriction object held", flags)));
  }
  return {};
}

BinResult<EnvCell> EnvCell::unpack(Reader& r) { return bin::read<EnvCell>(r); }
BinResult<EnvCell> EnvCell::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<EnvCell>(bytes); }
BinResult<void> EnvCell::pack(Writer& w) const { return bin::write(w, *this); }
BinResult<kestrine_common::bin::Bytes> EnvCell::pack() const { return bin::pack(*this); }

}  // namespace kestrine_dat
