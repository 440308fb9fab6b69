#include "kestrine_dat/file_type/surface.hpp"

#include <array>
#include <utility>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

std::string surface_type_to_string(std::uint32_t flags) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 13> NAMES{{
      {surface_type::Base1Solid, "Base1Solid"},
      {surface_type::Base1Image, "Base1Image"},
      {surface_type::Base1ClipMap, "Base1ClipMap"},
      {surface_type::Translucent, "Translucent"},
      {surface_type::Diffuse, "Diffuse"},
      {surface_type::Luminous, "Luminous"},
      {surface_type::Alpha, "Alpha"},
      {surface_type::InvAlpha, "InvAlpha"},
      {surface_type::Additive, "Additive"},
      {surface_type::Detail, "Detail"},
      {surface_type::Gouraud, "Gouraud"},
      {surface_type::Stippled, "Stippled"},
      {surface_type::Perspective, "Perspective"},
  }};
  std::string out;
  for (const auto& [bit, name] : NAMES) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out;
}

bin::BinResult<Surface> Surface::read(bin::Reader& r) {
  Surface s;
  auto fail = [](bin::BinError e) { return bin::BinResult<Surface>(std::unexpected(std::move(e))); };
  if (auto e = bin::read_field(r, s.surface_type, "surface_type", record_name); !e) return fail(e.error());
  if (s.is_image()) {
    if (auto e = bin::read_field(r, s.texture_refs.emplace(), "texture_refs", record_name); !e) {
      return fail(e.error());
    }
  } else {
    if (auto e = bin::read_field(r, s.color_value.emplace(), "color_value", record_name); !e) {
      return fail(e.error());
    }
  }
  if (auto e = bin::read_field(r, s.translucency, "translucency", record_name); !e) return fail(e.error());
  if (auto e = bin::read_field(r, s.luminosity, "luminosity", record_name); !e) return fail(e.error());
  if (auto e = bin::read_field(r, s.diffuse, "diffuse", record_name); !e) return fail(e.error());
  return s;
}

bin::BinResult<void> Surface::write(bin::Writer& w) const {
  if (auto e = bin::write_field(w, surface_type, "surface_type", record_name); !e) return e;
  if (is_image()) {
    if (auto e = bin::write_field(w, texture_refs.value_or(TextureRefs{}), "texture_refs", record_name); !e) return e;
  } else {
    if (auto e = bin::write_field(w, color_value.value_or(0), "color_value", record_name); !e) return e;
  }
  if (auto e = bin::write_field(w, translucency, "translucency", record_name); !e) return e;
  if (auto e = bin::write_field(w, luminosity, "luminosity", record_name); !e) return e;
  return bin::write_field(w, diffuse, "diffuse", record_name);
}

bin::BinResult<Surface> Surface::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Surface>(bytes); }

}  // namespace kestrine_dat
