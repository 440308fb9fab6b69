// Font glyph tables: glyph descriptors back to back, printed as a JSON array. A trailing
// partial glyph fails with the field it cut.
#include "json.hpp"
#include "kestrine_dat/file_type/font.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::FontCharDesc;

Result<Json> glyphs_json(std::span<const std::uint8_t> bytes) {
  kestrine_common::bin::Reader r(bytes);
  Json out = Json::array();
  while (!r.at_end()) {
    auto g = kestrine_common::bin::read<FontCharDesc>(r);
    if (!g) return std::unexpected(DatError(std::move(g.error())));
    out.push_back(to_json(*g));
  }
  return out;
}

KESTRINE_REGISTER(register_kind(KindInfo{"font", glyphs_json, {}, portal_prefix(0x40)}));

}  // namespace
}  // namespace kestrine_cli
