#include "kestrine_dat/walk.hpp"

#include <cstring>

#include "kestrine_dat/file_type/degrade_info.hpp"
#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/palette_set.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"
#include "kestrine_dat/file_type/texture.hpp"

namespace kestrine_dat {

std::optional<std::vector<std::uint32_t>> read_gfx_obj_surfaces(std::span<const std::uint8_t> b) {
  if (b.size() < 9) return std::nullopt;
  std::uint64_t count = 0;
  std::size_t start = 0;
  const std::uint8_t b0 = b[8];
  if (b0 < 0x80) {
    count = b0;
    start = 9;
  } else if ((b0 & 0x40) == 0) {
    if (b.size() < 10) return std::nullopt;
    count = (static_cast<std::uint64_t>(b0 & 0x3F) << 8) | b[9];
    start = 10;
  } else {
    if (b.size() < 12) return std::nullopt;
    count = (static_cast<std::uint64_t>(b0 & 0x3F) << 24) | (static_cast<std::uint64_t>(b[9]) << 16) |
            static_cast<std::uint64_t>(b[10] | (b[11] << 8));
    start = 12;
  }
  if (b.size() < start + 4 * count) return std::nullopt;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(out.data(), b.data() + start, 4 * out.size());
  return out;
}

namespace {

// The namespace references of a file of `ns` are looked up in.
std::string target_namespace(std::string_view ns) {
  if (ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE) return std::string(EOR_PORTAL_NAMESPACE);
  return std::string(ns);
}

}  // namespace

bool may_have_references(std::string_view ns, std::uint32_t id) {
  auto t = classify(ns, id);
  if (ns != EOR_PORTAL_NAMESPACE && ns != EOR_CELL_NAMESPACE) t = from_id(id);  // custom content by its id
  if (!t) return false;
  switch (*t) {
    case DatFileType::Setup:
    case DatFileType::Model:
    case DatFileType::DegradeInfo:
    case DatFileType::Surface:
    case DatFileType::SurfaceTexture:
    case DatFileType::Texture:
    case DatFileType::PaletteSet:
    case DatFileType::EnvCell:
      return true;
    default:
      return false;
  }
}

std::vector<Dependency> direct_references(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  std::vector<Dependency> out;
  if (!may_have_references(ns, id)) return out;
  const std::string to = target_namespace(ns);
  auto add = [&](std::uint32_t ref) {
    if (ref != 0) out.emplace_back(to, ref);
  };
  const bool custom = ns != EOR_PORTAL_NAMESPACE && ns != EOR_CELL_NAMESPACE;
  switch (*(custom ? from_id(id) : classify(ns, id))) {
    case DatFileType::Setup:
      if (auto s = SetupModel::unpack(bytes)) {
        for (auto part : s->parts) add(part);
        for (const auto& t : {s->trailer_id_1, s->trailer_id_2, s->trailer_id_3, s->trailer_id_4, s->trailer_id_5}) {
          if (t && from_id(*t)) add(*t);
        }
      }
      break;
    case DatFileType::Model:
      if (auto surfaces = read_gfx_obj_surfaces(bytes)) {
        for (auto s : *surfaces) add(s);
      }
      if (auto g = GfxObj::unpack(bytes); g && g->trailer_id) add(*g->trailer_id);
      break;
    case DatFileType::DegradeInfo:
      if (auto d = GfxObjDegradeInfo::unpack(bytes)) {
        for (const auto& level : d->degrades) add(level.gfx_obj_id);
      }
      break;
    case DatFileType::Surface:
      if (auto s = Surface::unpack(bytes); s && s->texture_refs) {
        add(s->texture_refs->orig_texture_id);
        add(s->texture_refs->orig_palette_id);
      }
      break;
    case DatFileType::SurfaceTexture:
      if (auto s = SurfaceTexture::unpack(bytes)) {
        for (auto t : s->textures) add(t);
      }
      break;
    case DatFileType::Texture:
      if (auto t = Texture::unpack(bytes); t && t->default_palette_id) add(*t->default_palette_id);
      break;
    case DatFileType::PaletteSet:
      if (auto p = kestrine_common::bin::unpack<PaletteSet>(bytes)) {
        for (auto pal : p->palettes) add(pal);
      }
      break;
    case DatFileType::EnvCell:
      if (auto c = EnvCell::unpack(bytes)) {
        add(0x0D000000u | c->environment_id);
        for (auto s : c->surfaces) add(surface_did_for_envcell_index(s));
      }
      break;
    default:
      break;
  }
  return out;
}

std::set<Dependency> collect_dependencies(const ResourceSource& source, const std::vector<Dependency>& starts,
                                          const StripperManifest* limit) {
  std::set<Dependency> seen(starts.begin(), starts.end());
  std::vector<Dependency> work(seen.begin(), seen.end());
  while (!work.empty()) {
    auto [ns, id] = std::move(work.back());
    work.pop_back();
    if (!may_have_references(ns, id)) continue;
    auto bytes = source.get_file_by_key(ResourceKey{ns, id});
    if (!bytes) continue;  // stays in the set, unexpanded
    for (auto& dep : direct_references(ns, id, *bytes)) {
      if (limit && !limit->should_keep_entry(dep.first, dep.second, classify(dep.first, dep.second))) continue;
      if (seen.insert(dep).second) work.push_back(std::move(dep));
    }
  }
  return seen;
}

std::set<Dependency> collect_model_dependencies(const ResourceSource& source, std::string_view ns, std::uint32_t id,
                                                const StripperManifest* limit) {
  return collect_dependencies(source, {Dependency{std::string(ns), id}}, limit);
}

}  // namespace kestrine_dat
