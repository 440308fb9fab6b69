/*
 * Gathers what is known about each kind of content record into one table and finds the right row
 * for a name, type or id. The collectors in kind_refs and kind_names parse a record and append the
 * file ids or names it gives. Below them, templates indexed by row turn the typed CONTENT_KINDS
 * tuple into uniform KindInfo entries with plain function pointers, so callers can check, repack
 * or convert bytes without knowing the record type. The lookups return pointers into that table,
 * which is built on first use and then lives as long as the program.
 */
#include "kestrine_dat/kinds/kind_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kestrine_dat/kinds/values.hpp"
#include "kestrine_dat/walk.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
namespace value = kestrine_common::value;

namespace kind_refs {

namespace {
template <class R, class Fn>
void if_parsed(std::span<const std::uint8_t> bytes, Fn&& fn) {
  if (auto rec = bin::unpack<R>(bytes)) fn(*rec);
}
}  // namespace

// Works in two passes: surfaces through their own reader, then a full parse just for the trailer
// id. If the second fails, the surfaces already appended stay in out.
void gfx_obj(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  // The surfaces come first in the file: found even when a later part is damaged.
  if (auto surfaces = read_gfx_obj_surfaces(bytes)) out.insert(out.end(), surfaces->begin(), surfaces->end());
  if_parsed<GfxObj>(bytes, [&](const GfxObj& g) {
    if (g.trailer_id) out.push_back(*g.trailer_id);
  });
}

// Adds one id per level in stored order. Like the other collectors it appends to out and keeps
// duplicates.
void degrade_info(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<GfxObjDegradeInfo>(bytes, [&](const GfxObjDegradeInfo& d) {
    for (const auto& level : d.degrades) out.push_back(level.gfx_obj_id);
  });
}

void setup_model(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<SetupModel>(bytes, [&](const SetupModel& s) {
    // Parts are taken unfiltered, unlike the trailer ids.
    out.insert(out.end(), s.parts.begin(), s.parts.end());
    // Trailer ids name files only where their top byte is a content type.
    for (const auto& t : {s.trailer_id_1, s.trailer_id_2, s.trailer_id_3, s.trailer_id_4, s.trailer_id_5}) {
      if (t && from_id(*t)) out.push_back(*t);
    }
  });
}

void env_cell(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<EnvCell>(bytes, [&](const EnvCell& c) {
    // The cell stores the environment id without its type byte: 0x12 becomes 0x0D000012, the full
    // file id.
    out.push_back(0x0D000000u | c.environment_id);
    // Surfaces are stored as short indices too and need turning into full ids before they are of
    // use to a caller.
    for (auto s : c.surfaces) out.push_back(surface_did_for_envcell_index(s));
  });
}

void texture(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<Texture>(bytes, [&](const Texture& t) {
    if (t.default_palette_id) out.push_back(*t.default_palette_id);
  });
}

void palette_set(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<PaletteSet>(bytes, [&](const PaletteSet& p) { out.insert(out.end(), p.palettes.begin(), p.palettes.end()); });
}

void surface(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<Surface>(bytes, [&](const Surface& s) {
    // A surface without texture_refs names no files, so nothing is added.
    if (s.texture_refs) {
      out.push_back(s.texture_refs->orig_texture_id);
      out.push_back(s.texture_refs->orig_palette_id);
    }
  });
}

void surface_texture(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<SurfaceTexture>(bytes, [&](const SurfaceTexture& s) {
    out.insert(out.end(), s.textures.begin(), s.textures.end());
  });
}

void particle_emitter(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<ParticleEmitter>(bytes, [&](const ParticleEmitter& e) {
    // The two ids are tested separately; if they are equal, the same id is appended twice.
    for (auto id : {e.gfx_obj_id, e.hw_gfx_obj_id}) {
      if (id != 0 && from_id(id)) out.push_back(id);
    }
  });
}

void physics_script(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<PhysicsScript>(bytes, [&](const PhysicsScript& s) {
    for (auto id : s.emitter_ids()) {
      // An id with no known content type in its top byte is left out, as it could not be matched
      // to a file kind.
      if (from_id(id)) out.push_back(id);
    }
  });
}

// Walks three optional sections: sky objects, sound tables and scene types. An absent one is
// skipped without affecting the others.
void region(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<Region>(bytes, [&](const Region& r) {
    // Ids name files only where their top byte is a content type (0 is none).
    auto add = [&](std::uint32_t id) {
      if (id != 0 && from_id(id)) out.push_back(id);
    };
    if (r.sky_info) {
      for (const auto& group : r.sky_info->day_groups) {
        for (const auto& o : group.sky_objects) {
          add(o.default_gfx_object_id);
          add(o.default_pes_object_id);
        }
      }
    }
    if (r.sound_info) {
      for (const auto& stb : r.sound_info->stb_desc) add(stb.stb_id);
    }
    if (r.scene_info) {
      for (const auto& t : r.scene_info->scene_types) {
        for (auto id : t.scenes) add(id);
      }
    }
  });
}

void scene(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  if_parsed<Scene>(bytes, [&](const Scene& s) {
    for (const auto& o : s.objects) {
      if (o.object_id != 0 && from_id(o.object_id)) out.push_back(o.object_id);
    }
  });
}

}  // namespace kind_refs

namespace kind_names {

void region(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out) {
  kind_refs::if_parsed<Region>(bytes, [&](const Region& r) {
    // The name belongs to the region file itself, hence self; an empty name is not reported.
    if (!r.name.empty()) out.push_back(GivenName{self, r.name, "its name"});
  });
}

void keymap(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out) {
  kind_refs::if_parsed<KeyMap>(bytes, [&](const KeyMap& k) {
    if (!k.name.empty()) out.push_back(GivenName{self, k.name, "its name"});
  });
}

// The file's own id goes unused because the names found belong to other files.
void did_mapper(std::uint32_t, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out) {
  // An enumeration value with both a data id and a name names that file; the server's and the
  // client's enumerations are apart.
  kind_refs::if_parsed<DidMapper>(bytes, [&](const DidMapper& d) {
    // Joins the two maps on the enumeration value. If ids has 5 -> 0x0D000001 and names has 5 ->
    // "hall", the result is 0x0D000001 named "hall", with the reason "server enumeration 5".
    auto tie = [&](const std::map<std::uint32_t, FileId>& ids, const std::map<std::uint32_t, std::string>& names,
                   std::string_view side) {
      for (const auto& [value, id] : ids) {
        const auto it = names.find(value);
        // Values with a zero id, no name entry or an empty name tie nothing together.
        if (id == 0 || it == names.end() || it->second.empty()) continue;
        out.push_back(GivenName{id, it->second, fmt::format("{} enumeration {}", side, value)});
      }
    };
    tie(d.server_enum_to_id, d.server_enum_to_name, "server");
    tie(d.client_enum_to_id, d.client_enum_to_name, "client");
  });
}

}  // namespace kind_names

namespace {

// The record type of row I, from which the row functions below pick their parser.
template <std::size_t I>
using RecordOf = typename std::tuple_element_t<I, std::remove_cvref_t<decltype(CONTENT_KINDS)>>::record;

// Parses and packs again, so the result is the codec's own form of the record. A failure in either
// step is returned as a DatError.
template <std::size_t I>
Result<Bytes> repack_row(std::span<const std::uint8_t> bytes, bool prune) {
  constexpr const auto& row = std::get<I>(CONTENT_KINDS);
  auto rec = bin::unpack<RecordOf<I>>(bytes);
  if (!rec) return std::unexpected(DatError(std::move(rec.error())));
  // prune is a pointer to a member function of the record. Where a row has none, asking for
  // pruning simply repacks.
  if (prune && row.prune != nullptr) ((*rec).*(row.prune))();
  auto out = bin::pack(*rec);
  if (!out) return std::unexpected(DatError(std::move(out.error())));
  return std::move(*out);
}

// Fixes the prune argument so that the function fits a pointer taking only the bytes.
template <std::size_t I>
Result<Bytes> pruned_row(std::span<const std::uint8_t> bytes) {
  return repack_row<I>(bytes, true);
}

template <std::size_t I>
Result<void> check_row(std::span<const std::uint8_t> bytes) {
  auto rec = bin::unpack<RecordOf<I>>(bytes);
  if (!rec) return std::unexpected(DatError(std::move(rec.error())));
  return {};
}

// Uses a Reader directly because the count of unread bytes is needed after the record: a 40-byte
// input whose record takes 36 gives 4.
template <std::size_t I>
Result<std::size_t> leftover_row(std::span<const std::uint8_t> bytes) {
  bin::Reader r(bytes);
  auto rec = bin::read<RecordOf<I>>(r);
  if (!rec) return std::unexpected(DatError(std::move(rec.error())));
  return r.remaining();
}

template <std::size_t I>
Result<value::Value> value_row(std::span<const std::uint8_t> bytes) {
  auto rec = bin::unpack<RecordOf<I>>(bytes);
  if (!rec) return std::unexpected(DatError(std::move(rec.error())));
  return value::to_value(*rec);
}

// For records whose read_le needs the master property table to be decoded. It is instantiated only
// for rows that offer such an overload.
template <std::size_t I>
Result<value::Value> value_with_master_row(std::span<const std::uint8_t> bytes, const MasterProperty& master) {
  bin::Reader r(bytes);
  auto rec = RecordOf<I>::read_le(r, master);
  if (!rec) return std::unexpected(DatError(std::move(rec.error())));
  return value::to_value(*rec);
}

template <std::size_t I>
Result<Bytes> from_value_row(const value::Value& v) {
  auto rec = value::from_value<RecordOf<I>>(v);
  // Conversion errors come from the value layer, not from bin, so they are carried over as text.
  if (!rec) return std::unexpected(DatError(DatError::Other{rec.error().to_string()}));
  auto out = bin::pack(*rec);
  if (!out) return std::unexpected(DatError(std::move(out.error())));
  return std::move(*out);
}

// Expands to one immediately called lambda per index, so the entries keep the order of
// CONTENT_KINDS. What varies by record type is left behind in the function pointers.
template <std::size_t... I>
auto erase_rows(std::index_sequence<I...>) {
  return std::array<KindInfo, sizeof...(I)>{[] {
    constexpr const auto& row = std::get<I>(CONTENT_KINDS);
    KindInfo k;
    k.name = row.name;
    k.type = row.type;
    k.ids = row.ids;
    k.foreign_ids = row.foreign_ids;
    k.references = row.references;
    k.names = row.names;
    // (Compared at run time: member pointers are no constant expressions under the sanitizers.)
    if (row.prune != nullptr && row.packs) k.pruned = &pruned_row<I>;
    // Rows that do not pack keep the default repack, so a caller must test the pointer before
    // using it.
    if constexpr (row.packs) k.repack = &repack_row<I>;
    k.read_only = row.read_only;
    k.check = &check_row<I>;
    k.leftover = &leftover_row<I>;
    k.to_value = &value_row<I>;
    k.from_value = &from_value_row<I>;
    // Tests at compile time for a read_le that takes a MasterProperty; other rows keep the default
    // pointer.
    if constexpr (requires(bin::Reader& r, const MasterProperty& m) { RecordOf<I>::read_le(r, m); }) {
      k.to_value_with_master = &value_with_master_row<I>;
    }
    return k;
  }()...};
}

// Built once, on first use (no initialisation order between translation units to depend on).
const auto& kinds_table() {
  static const auto table =
      erase_rows(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(CONTENT_KINDS)>>>{});
  return table;
}

bool holds(std::span<const std::uint32_t> ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::span<const KindInfo> content_kinds() { return kinds_table(); }

// Exact, case-sensitive match on the kind's name; null when there is none.
const KindInfo* find_content_kind(std::string_view name) {
  for (const auto& k : kinds_table()) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

const KindInfo* content_kind_of_type(DatFileType type) {
  for (const auto& k : kinds_table()) {
    // Rows that list specific ids are skipped, since they cover just those files and not the type
    // as a whole.
    if (k.type == type && k.ids.empty()) return &k;
  }
  return nullptr;
}

// Ignores the case of the given name and tries kind names first, then type names, so a kind name
// wins if both match.
const KindInfo* find_content_kind_any(std::string_view name) {
  auto fold = [](std::string_view t) {
    std::string out(t);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string want = fold(name);
  for (const auto& k : kinds_table()) {
    // Only the wanted name is folded here, so this match relies on kind names being lower case.
    if (k.name == want) return &k;
  }
  for (const auto t : all_dat_file_types()) {
    // A type name can be known while no general kind parses it, in which case the result is null.
    if (fold(to_string(t)) == want) return content_kind_of_type(t);
  }
  return nullptr;
}

const KindInfo* content_kind_for(std::string_view ns, std::uint32_t id) {
  const bool retail = ns == EOR_PORTAL_NAMESPACE || ns == EOR_CELL_NAMESPACE;
  // classify would call any id outside the two retail namespaces Custom, so for those the top byte
  // is used instead.
  const auto type = retail ? classify(ns, id) : from_id(id);
  if (!type) return nullptr;
  for (const auto& k : kinds_table()) {
    // Rows for specific ids go before the general row of the type. A match in ids needs the right
    // type as well, while foreign_ids match on the id alone.
    if ((k.type == type && holds(k.ids, id)) || holds(k.foreign_ids, id)) return &k;
  }
  return content_kind_of_type(*type);
}

// Collects doubts about parsing these bytes as the given kind: the id belongs to another kind, or
// bytes remain after the record. Without strict they are returned as notes, and an empty list
// means no doubt was found. Without an id only the leftover check runs.
Result<std::vector<std::string>> check_named_parse(const KindInfo& kind, std::span<const std::uint8_t> bytes,
                                                   bool strict, std::string_view ns,
                                                   std::optional<std::uint32_t> id) {
  std::vector<std::string> notes;
  if (id) {
    const KindInfo* own = content_kind_for(ns, *id);
    // Comparing addresses is enough if kind comes from this table; a copied KindInfo would look
    // like a different kind. An id with no known kind raises no note.
    if (own != nullptr && own != &kind) {
      // A kind need not have a type, so its own name stands in.
      const auto type = own->type ? std::string(to_string(*own->type)) : std::string(own->name);
      notes.push_back(fmt::format("{} 0x{:08X} is a {}, which {} parses, not {}", ns, *id, type, own->name, kind.name));
    }
  }
  // A record that does not parse says nothing of what follows it: the caller's parse reports it.
  auto left = kind.leftover(bytes);
  if (left && *left != 0) notes.push_back(fmt::format("{} byte{} after the record", *left, *left == 1 ? "" : "s"));
  // Only the first note becomes the error, so a wrong kind is reported ahead of leftover bytes.
  if (strict && !notes.empty()) return std::unexpected(DatError(DatError::Other{notes.front()}));
  return notes;
}

}  // namespace kestrine_dat
