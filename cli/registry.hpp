// What the command knows about each content kind, filled in by one file per kind under
// kinds/: how to print it as JSON, how to pack it back and how to export it. Registration runs at start-up of the command (never in the library).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {
struct KindInfo;
}

namespace kestrine_cli {

using Json = nlohmann::ordered_json;
using kestrine_dat::Bytes;
using kestrine_dat::DatError;
using kestrine_dat::Result;

// A content kind of the library's table (kestrine_dat/kinds/kinds.hpp) with its JSON printer.
struct KindInfo {
  std::string name;  // the module name, e.g. "gfx_obj"
  const kestrine_dat::KindInfo* lib = nullptr;  // the library's row
  // Parses one record and prints it.
  std::function<Result<Json>(std::span<const std::uint8_t>)> to_json;
  // Parses, prunes when asked, packs again; empty for kinds the library does not write.
  std::function<Result<Bytes>(std::span<const std::uint8_t>, bool prune)> repack;
  // Builds the record from the JSON `dump` prints, prunes it when asked, packs it; empty where
  // repack is.
  std::function<Result<Bytes>(const Json&, bool prune)> from_json;
  // For kinds whose values are read through the master property catalogue: parses with it.
  std::function<Result<Json>(std::span<const std::uint8_t>, const kestrine_dat::MasterProperty&)> to_json_with_master;
};

// A master property catalogue from JSON: an object mapping decimal property keys to type names.
Result<kestrine_dat::MasterProperty> master_from_json_file(const std::string& path);
// The catalogue the sources hold (the portal file well_known_ids::MASTER_PROPERTY).
Result<kestrine_dat::MasterProperty> master_from_sources(const kestrine_dat::ResourceSource& sources);

struct ExportContext {
  const kestrine_dat::ResourceSource& sources;  // to fetch what the entry refers to
  std::string ns;
  std::uint32_t id = 0;
  // The file the user named for this one entry, whose extension may choose among an exporter's
  // forms; empty for standard output and for exports into a directory.
  std::filesystem::path target = {};
};
struct Exporter {
  std::string name;  // e.g. "png", "wav"
  std::function<bool(std::string_view ns, std::uint32_t id)> claims;
  // Writes the converted entry to `out`; returns a line describing what was written.
  std::function<Result<std::string>(const ExportContext&, std::span<const std::uint8_t>,
                                    const std::filesystem::path& out)>
      run;
  std::string what;                          // what it converts, for messages: "texture"
  std::vector<std::string> other_formats = {};  // extensions it also writes (the target's chooses)
  // The extensions it writes, its default (`name`) first.
  [[nodiscard]] std::vector<std::string> formats() const {
    std::vector<std::string> out{name};
    out.insert(out.end(), other_formats.begin(), other_formats.end());
    return out;
  }
};

bool register_exporter(Exporter e);

// The kind named `name`, or null.
const KindInfo* find_kind(std::string_view name);
// The kind that parses the file `id` of `ns` by default, or null.
const KindInfo* kind_for_id(std::string_view ns, std::uint32_t id);
// Every kind's name, in ascending order.
std::vector<std::string> kind_names();
const Exporter* exporter_for_id(std::string_view ns, std::uint32_t id);

// An exporter's `claims`: the files the library's table of kinds parses as one of `kinds` by
// default (content_kind_for), in any namespace.
std::function<bool(std::string_view, std::uint32_t)> of_kinds(std::vector<std::string_view> kinds);

// The values of type T registered at start-up (commands, exporters), in registration order.
template <class T>
std::vector<T>& registered() {
  static std::vector<T> v;
  return v;
}
// Adds one to registered<T>(); true, for KESTRINE_REGISTER.
template <class T>
bool register_value(T value) {
  registered<T>().push_back(std::move(value));
  return true;
}

}  // namespace kestrine_cli

#define KESTRINE_CONCAT_INNER(a, b) a##b
#define KESTRINE_CONCAT(a, b) KESTRINE_CONCAT_INNER(a, b)
// Registers at start-up: KESTRINE_REGISTER(register_exporter(Exporter{...}));
#define KESTRINE_REGISTER(expr) \
  [[maybe_unused]] static const bool KESTRINE_CONCAT(kestrine_registered_, __COUNTER__) = (expr)
