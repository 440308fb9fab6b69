/*
 * Maps media types to and from their names and codes the type header that precedes each media
 * description. The header is the same 32-bit type written twice; the reader demands that both
 * words agree and name a type with a known layout. On writing, the type is derived from the
 * variant held in media, so the two cannot disagree.
 */
#include "kestrine_dat/file_type/media_desc.hpp"

#include <array>

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;
using bin::BinResult;

std::string_view to_string(MediaType t) {
  // Indexed by the numeric value of MediaType, so the order here must follow the enum.
  static constexpr std::array<std::string_view, 13> kNames = {"Undef", "Movie", "Alpha",   "Animation", "Cursor",
                                                              "Image", "Jump",  "Message", "Pause",     "Sound",
                                                              "State", "Fade",  "Stretch"};
  const auto i = static_cast<std::uint32_t>(t);
  return i < kNames.size() ? kNames[i] : "Unknown";
}

// Matches exactly, case included, by trying to_string on each value up to Stretch. On failure out
// is untouched, and "Unknown" is never accepted because no value in that range yields it.
bool from_string(std::string_view name, MediaType& out) {
  for (std::uint32_t i = 0; i <= static_cast<std::uint32_t>(MediaType::Stretch); ++i) {
    if (to_string(static_cast<MediaType>(i)) == name) {
      out = static_cast<MediaType>(i);
      return true;
    }
  }
  return false;
}

MediaType media_type_of(const MediaVariant& v) {
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::media_type; }, v);
}

BinResult<void> MediaDesc::read_type(bin::Reader& r, MediaDesc& m) {
  auto first = r.u32();
  if (!first) return std::unexpected(std::move(first.error()));
  // The range test comes before the cast and relies on Stretch being the highest value.
  if (*first > static_cast<std::uint32_t>(MediaType::Stretch)) {
    return std::unexpected(BinError::custom(r.pos(), fmt::format("unknown MediaType 0x{:08X}", *first)));
  }
  auto second = r.u32();
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second != *first) {
    return std::unexpected(BinError::custom(
        r.pos(), fmt::format("MediaDesc duplicate-type mismatch: _media_type=0x{:08X} but Type=0x{:08X}", *first,
                             *second)));
  }
  const auto type = static_cast<MediaType>(*first);
  // Both names are valid enum values but have no layout to read, so they are refused here, before
  // a body is attempted.
  if (type == MediaType::Undef || type == MediaType::Stretch) {
    return std::unexpected(BinError::custom(
        r.pos(), fmt::format("MediaDesc variant {} not in VRX typeswitch \u2014 no documented wire layout", to_string(type))));
  }
  m.media_type = type;
  return {};
}

BinResult<void> MediaDesc::write_type(bin::Writer& w, const MediaDesc& m) {
  // Taken from the variant's alternative, not from m.media_type, which may be stale after media is
  // replaced.
  const auto type = static_cast<std::uint32_t>(media_type_of(m.media));
  w.u32(type);
  w.u32(type);
  return {};
}

BinResult<MediaDesc> MediaDesc::read_le(bin::Reader& r) { return bin::read<MediaDesc>(r); }

BinResult<std::string> read_pstring_byte_compressed(bin::Reader& r) {
  return bin::read_as<std::string, bin::CompressedLengthString>(r);
}

}  // namespace kestrine_dat
