/*
 * Packs palette offsets and colour counts into single bytes as multiples of 8, and checks the
 * palette rule of ObjDesc. The two codecs differ at byte 0, which is offset 0 in one and 2048
 * colours in the other.
 */
#include "kestrine_dat/file_type/char_gen.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<void> EightsU8::read(Reader& r, std::uint32_t& m) {
  auto b = r.u8();
  if (!b) return std::unexpected(std::move(b.error()));
  m = static_cast<std::uint32_t>(*b) * 8;
  return {};
}

BinResult<void> EightsU8::write(Writer& w, const std::uint32_t& m) {
  // The largest offset that fits is 255 * 8 = 2040.
  if (m % 8 != 0 || m / 8 > 0xFF) {
    return std::unexpected(bin::BinError::custom(w.pos(), fmt::format("palette offset {} is not a multiple of 8 below 2048", m)));
  }
  w.u8(static_cast<std::uint8_t>(m / 8));
  return {};
}

BinResult<void> ColorCountU8::read(Reader& r, std::uint32_t& m) {
  auto b = r.u8();
  if (!b) return std::unexpected(std::move(b.error()));
  // 2048 is 256 units of 8, one more than a byte can hold, so the otherwise useless 0 stands for
  // it.
  m = *b == 0 ? 2048u : static_cast<std::uint32_t>(*b) * 8;
  return {};
}

BinResult<void> ColorCountU8::write(Writer& w, const std::uint32_t& m) {
  if (m == 2048) {
    w.u8(0);
    return {};
  }
  // A count of 0 is refused because its byte would read back as 2048.
  if (m == 0 || m % 8 != 0 || m / 8 > 0xFF) {
    return std::unexpected(bin::BinError::custom(w.pos(), fmt::format("colour count {} is not a multiple of 8 from 8 to 2048", m)));
  }
  w.u8(static_cast<std::uint8_t>(m / 8));
  return {};
}

BinResult<void> ObjDesc::check_write(const Writer& w) const {
  // Fails when just one of the two is present; both or neither is accepted.
  if (palette_id.has_value() != !subpalettes.empty()) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), "ObjDesc holds a palette id exactly when it holds sub-palettes"));
  }
  return {};
}

}  // namespace kestrine_dat
