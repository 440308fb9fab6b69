// The dependency walk: from a starting file, the set of (namespace, id) pairs it needs,
// reading each file only as far as its references.
//
// References followed, by the content type of the file being expanded:
//   Setup (0x02)           each part's graphics object, and every non-zero trailing id that
//                          names a known content type;
//   Model (0x01)           its surfaces (read_gfx_obj_surfaces) and its degrade table;
//   DegradeInfo (0x11)     the graphics object of each level;
//   Surface (0x08)         the surface texture and palette of a textured surface;
//   SurfaceTexture (0x05)  its textures;
//   Texture (0x06)         its default palette (palettised formats);
//   PaletteSet (0x0F)      its palettes;
//   EnvCell (cell)         its environment (0x0D000000 | environment_id) and its surfaces
//                          (0x08000000 | index).
// Every other type refers to nothing. References from the retail databases are looked up in
// "eor/portal"; content of any other namespace refers within its own namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrine_dat/manifest.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

// (namespace label, file id).
using Dependency = std::pair<std::string, std::uint32_t>;

// The surface ids of a graphics object, from the prefix of its record alone; nothing when the
// bytes are too short for the prefix as declared.
std::optional<std::vector<std::uint32_t>> read_gfx_obj_surfaces(std::span<const std::uint8_t> bytes);

// What a file refers to directly, by the rules above. Files that do not parse refer to what
// could be read of them (for graphics objects, their surfaces) or to nothing.
std::vector<Dependency> direct_references(std::string_view ns, std::uint32_t id, std::span<const std::uint8_t> bytes);

// The namespace the ids a file of `ns` refers to are looked up in: "eor/portal" for both retail
// databases, `ns` itself for any other.
std::string reference_namespace(std::string_view ns);

// Whether files of this namespace and id can refer to anything (so need reading at all).
bool may_have_references(std::string_view ns, std::uint32_t id);

// Everything reachable from the starting pairs through `source` (the starts included). A
// file that cannot be fetched stays in the set unexpanded; each pair is expanded once, so
// cycles end. With `limit`, only references the manifest keeps are followed.
std::set<Dependency> collect_dependencies(const ResourceSource& source, const std::vector<Dependency>& starts,
                                          const StripperManifest* limit = nullptr);
std::set<Dependency> collect_model_dependencies(const ResourceSource& source, std::string_view ns,
                                                std::uint32_t id, const StripperManifest* limit = nullptr);

}  // namespace kestrine_dat
