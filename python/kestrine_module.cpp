// The Python module `kestrine`: sources and resolvers, entries, records as dicts, textures as
// NumPy arrays and waves as WAV bytes.
//
// Records become Python values through the library's value walk, the walk the command's JSON
// prints, so a dict equals json.loads of the command's output for the same record: field
// names in declaration order, enumerations by variant name, floats as the shortest text that
// reads back ("NaN", "inf", "-inf" as strings), RawBytes and byte arrays as lower-case hex,
// integer-keyed maps with decimal string keys in ascending order, absent values as None, and a
// tagged union as a dict whose "kind" names the alternative. Every kind of the library's table
// of content kinds is available with no code of its own here.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fmt/format.h>


#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrine_common/binio.hpp"
#include "kestrine_common/value.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/kinds.hpp"
#include "kestrine_dat/output_file.hpp"
#include "kestrine_dat/pack.hpp"
#include "kestrine_dat/physics.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/source_open.hpp"
#include "kestrine_dat/texture_decode.hpp"

namespace py = pybind11;
using namespace kestrine_dat;

namespace {

// ---- Errors -------------------------------------------------------------------------------

PyObject* error_type = nullptr;            // kestrine.Error, owned by the module
PyObject* not_found_error_type = nullptr;  // kestrine.NotFoundError (Error and KeyError)

constexpr std::array<const char*, 12> ERROR_KINDS = {
    "Io",         "BinRead",   "NotFound",   "DuplicateId",         "DuplicateNamespacedId", "InvalidMagic",
    "UnsupportedVersion", "InvalidNamespace", "Corruption", "DecompressionFailed", "PathError", "Other"};

// Carries a library error out to Python: the display text as the message, the variant's name
// as `kind`.
struct KestrineError {
  std::string text;
  std::string kind;
};

std::string kind_name(const DatError& e) { return ERROR_KINDS.at(static_cast<std::size_t>(e.kind())); }
KestrineError as_error(const DatError& e) { return KestrineError{e.to_string(), kind_name(e)}; }
[[noreturn]] void raise(const DatError& e) { throw as_error(e); }

// A failure this module reports itself, with the text as it is.
[[noreturn]] void raise_text(std::string text, std::string kind = "Other") {
  throw KestrineError{std::move(text), std::move(kind)};
}

template <class T>
T take(Result<T>&& r) {
  if (!r) raise(r.error());
  return std::move(*r);
}

// ---- Records to Python values -------------------------------------------------------------

namespace value = kestrine_common::value;

py::str hex_str(std::span<const std::uint8_t> b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(b.size() * 2, '0');
  for (std::size_t i = 0; i < b.size(); ++i) {
    s[2 * i] = digits[b[i] >> 4];
    s[2 * i + 1] = digits[b[i] & 15];
  }
  return py::str(s);
}

py::object float_value(double v, bool single) {
  if (std::isnan(v)) return py::str("NaN");
  if (std::isinf(v)) return py::str(v > 0 ? "inf" : "-inf");
  // The shortest text that reads back to the same value, as a number.
  const std::string text = single ? fmt::format("{}", static_cast<float>(v)) : fmt::format("{}", v);
  return py::float_(std::strtod(text.c_str(), nullptr));
}

// Text that is not UTF-8 has its faulty bytes replaced by U+FFFD, as the command's JSON does.
py::str text_value(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// The Python form of a value tree, as json.loads makes of the command's JSON.
py::object py_of(const value::Value& v) {
  return std::visit(
      [](const auto& x) -> py::object {
        using X = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<X, value::Null>) {
          return py::none();
        } else if constexpr (std::is_same_v<X, bool>) {
          return py::bool_(x);
        } else if constexpr (std::is_same_v<X, std::int64_t> || std::is_same_v<X, std::uint64_t>) {
          return py::int_(x);
        } else if constexpr (std::is_same_v<X, value::Float>) {
          return float_value(x.value, x.single);
        } else if constexpr (std::is_same_v<X, std::string>) {
          return text_value(x);
        } else if constexpr (std::is_same_v<X, value::Bytes>) {
          return hex_str(x.bytes);
        } else if constexpr (std::is_same_v<X, value::List>) {
          py::list l(x.size());
          for (std::size_t i = 0; i < x.size(); ++i) l[i] = py_of(x[i]);
          return l;
        } else if constexpr (std::is_same_v<X, value::Map>) {
          py::dict d;
          for (const auto& [k, e] : x.entries) d[py::str(value::key_text(k))] = py_of(e);
          return d;
        } else if constexpr (std::is_same_v<X, value::Record>) {
          py::dict d;
          if (!x.kind.empty()) d["kind"] = py::str(x.kind);
          for (const auto& [name, e] : x.fields) d[py::str(name)] = py_of(e);
          return d;
        } else if constexpr (std::is_same_v<X, value::FileId>) {
          return py::int_(x.id);
        }
      },
      v.data);
}

// The value tree of a Python value: dicts with a "kind" text are tagged unions, other dicts
// records (or maps, whose keys the walk reads back), bytes-like objects bytes.
value::Value value_of_py(const py::handle& o) {
  if (o.is_none()) return value::Null{};
  if (py::isinstance<py::bool_>(o)) return o.cast<bool>();
  if (py::isinstance<py::int_>(o)) {
    if (o.cast<py::int_>() < py::int_(0)) return o.cast<std::int64_t>();
    return o.cast<std::uint64_t>();
  }
  if (py::isinstance<py::float_>(o)) return value::Float{o.cast<double>(), false};
  if (py::isinstance<py::str>(o)) return o.cast<std::string>();
  if (py::isinstance<py::bytes>(o) || py::isinstance<py::bytearray>(o) || py::isinstance<py::memoryview>(o)) {
    const auto b = py::bytes(py::reinterpret_borrow<py::object>(o)).cast<std::string>();
    return value::Bytes{std::vector<std::uint8_t>(b.begin(), b.end())};
  }
  if (py::isinstance<py::dict>(o)) {
    value::Record r;
    for (const auto& [k, e] : o.cast<py::dict>()) {
      const std::string key = py::str(k).cast<std::string>();
      if (key == "kind" && py::isinstance<py::str>(e)) {
        r.kind = e.cast<std::string>();
      } else {
        r.fields.emplace_back(key, value_of_py(e));
      }
    }
    return r;
  }
  if (py::isinstance<py::list>(o) || py::isinstance<py::tuple>(o)) {
    value::List l;
    for (const auto& e : o) l.push_back(value_of_py(e));
    return l;
  }
  throw py::type_error(fmt::format("cannot build a record from a {}", py::str(py::type::of(o)).cast<std::string>()));
}

// One content kind of the library's table.
struct PyKind {
  std::string_view name;
  const kestrine_dat::KindInfo* lib;
  // Parses bytes (without the GIL) and converts the record's value tree (with it).
  [[nodiscard]] py::object parse(std::span<const std::uint8_t> bytes) const {
    std::optional<Result<value::Value>> v;
    {
      py::gil_scoped_release nogil;
      v.emplace(lib->to_value(bytes));
    }
    if (!*v) raise(v->error());
    return py_of(**v);
  }
};

const std::vector<PyKind>& py_kinds() {
  static const std::vector<PyKind> kinds = [] {
    std::vector<PyKind> out;
    for (const auto& k : content_kinds()) out.push_back(PyKind{k.name, &k});
    return out;
  }();
  return kinds;
}

// A kind by its name, or by the name of a content type one kind parses ("Texture"), in any case.
const PyKind& find_py_kind(std::string_view name) {
  if (const auto* lib = find_content_kind_any(name)) {
    for (const auto& k : py_kinds()) {
      if (k.lib == lib) return k;
    }
  }
  std::string names;
  for (const auto& k : py_kinds()) names += fmt::format("{}{}", names.empty() ? "" : ", ", k.name);
  throw py::value_error(fmt::format("'{}' is no content kind; the kinds are: {}", name, names));
}

// ---- Sources --------------------------------------------------------------------------------

// The ceiling on one archive entry's content, as the command has it by default.
constexpr std::uint64_t DEFAULT_MAX_ENTRY_SIZE = std::uint64_t{256} << 20;

struct Source {
  std::shared_ptr<const ResourceSource> source;
  // The namespace of lookups that name none: the first database's, else the portal's.
  std::string default_namespace;
  std::string description;  // for repr
  std::vector<std::filesystem::path> paths;  // the files it reads, which pack never writes over

  // The namespace a lookup of `id` takes: the one given, else the command's rule (the one
  // namespace that holds the id; default_namespace when several or none do).
  [[nodiscard]] std::string space(const std::optional<std::string>& ns, std::uint32_t id) const {
    return ns ? *ns : namespace_for_id(*source, id, default_namespace).ns;
  }
};

// A failure to open a source: the library's own texts name the path and stand as they are.
KestrineError source_error(const DatError& e) {
  if (const auto* o = e.get<DatError::Other>()) return KestrineError{o->message, kind_name(e)};
  return as_error(e);
}

Source open_source(const std::string& arg, std::uint64_t max_entry_size) {
  std::optional<Result<OpenedSource>> r;
  {
    py::gil_scoped_release nogil;
    r.emplace(open_source_path(arg, SourceOpenOptions{.max_entry_size = max_entry_size}));
  }
  if (!*r) throw source_error(r->error());
  auto o = std::move(**r);
  Source s;
  s.default_namespace = o.format == SourceFormat::Dat ? o.dat_namespace : std::string(EOR_PORTAL_NAMESPACE);
  s.description = fmt::format("kestrine.open('{}')", arg);
  s.source = std::move(o.source);
  s.paths.push_back(o.path);
  return s;
}

// A resolver over sources given as Source objects or paths, earlier ones first.
Source make_resolver(const py::object& items, std::uint64_t max_entry_size) {
  if (py::isinstance<py::str>(items) || py::isinstance<py::bytes>(items) ||
      py::isinstance(items, py::module_::import("os").attr("PathLike"))) {
    throw py::type_error(fmt::format("Resolver takes a list of sources or paths, not one path; write "
                                     "kestrine.Resolver([{}]) or kestrine.open({})",
                                     py::repr(items).cast<std::string>(), py::repr(items).cast<std::string>()));
  }
  if (!py::isinstance<py::iterable>(items)) {
    throw py::type_error("Resolver takes a list of sources or paths");
  }
  auto resolver = std::make_shared<LayeredResourceResolver>();
  std::optional<std::string> first_dat;
  std::vector<std::filesystem::path> out_paths;
  std::size_t n = 0;
  for (const auto& item : py::iter(items)) {
    Source s = py::isinstance<py::str>(item) || py::isinstance(item, py::module_::import("os").attr("PathLike"))
                   ? open_source(py::str(py::module_::import("os").attr("fspath")(item)), max_entry_size)
                   : item.cast<Source>();
    if (!first_dat && s.default_namespace != EOR_PORTAL_NAMESPACE) first_dat = s.default_namespace;
    if (!first_dat && dynamic_cast<const DatDatabase*>(s.source.get()) != nullptr) first_dat = s.default_namespace;
    resolver->push_source(s.source);
    out_paths.insert(out_paths.end(), s.paths.begin(), s.paths.end());
    ++n;
  }
  Source out;
  out.default_namespace = first_dat.value_or(std::string(EOR_PORTAL_NAMESPACE));
  out.description = fmt::format("kestrine.Resolver(<{} sources>)", n);
  out.source = std::move(resolver);
  out.paths = std::move(out_paths);
  return out;
}

py::bytes fetch(const Source& s, std::uint32_t id, const std::optional<std::string>& ns) {
  const std::string space = s.space(ns, id);
  std::optional<Result<Bytes>> r;
  {
    py::gil_scoped_release nogil;
    r.emplace(s.source->get_file_by_key(ResourceKey{space, id}));
  }
  const Bytes b = take(std::move(*r));
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes fetch_bytes(const Source& s, std::uint32_t id, const std::string& space) {
  std::optional<Result<Bytes>> r;
  {
    py::gil_scoped_release nogil;
    r.emplace(s.source->get_file_by_key(ResourceKey{space, id}));
  }
  return take(std::move(*r));
}

py::handle entry_type;  // kestrine.Entry, a named tuple (kept alive by the module)

py::list entries(const Source& s) {
  std::vector<ResourceEntry> list;
  {
    py::gil_scoped_release nogil;
    list = s.source->list_entries();
  }
  py::list out;
  for (const auto& e : list) {
    const auto t = classify(e.ns, e.metadata.file_id);
    out.append(entry_type(e.ns, e.metadata.file_id,
                          t ? py::object(py::str(std::string(to_string(*t)))) : py::object(py::none()),
                          e.metadata.size, e.metadata.is_pruned));
  }
  return out;
}

// ---- Records, textures and waves -------------------------------------------------------------

// A record's bytes from its Python value (what parse returns, edited).
py::bytes build(const std::string& kind, const py::handle& record) {
  const auto& k = find_py_kind(kind);
  const auto tree = value_of_py(record);
  std::optional<Result<Bytes>> out;
  {
    py::gil_scoped_release nogil;
    out.emplace(k.lib->from_value(tree));
  }
  const Bytes bytes = take(std::move(*out));
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Any bytes-like object (bytes, bytearray, memoryview, a NumPy array of bytes), read in place.
py::object parse(const std::string& kind, const py::buffer& data) {
  const auto& k = find_py_kind(kind);
  const py::buffer_info info = data.request();
  if (info.ndim > 1 && !(info.strides.size() == 1)) {
    throw py::type_error("parse takes a contiguous bytes-like object");
  }
  const auto size = static_cast<std::size_t>(info.size * info.itemsize);
  return k.parse(std::span(static_cast<const std::uint8_t*>(info.ptr), size));
}

py::object dump(const Source& s, std::uint32_t id, const std::optional<std::string>& kind,
                const std::optional<std::string>& ns) {
  const std::string space = s.space(ns, id);
  const PyKind* k = nullptr;
  if (kind) {
    k = &find_py_kind(*kind);
  } else if (const auto* lib = content_kind_for(space, id)) {
    k = &find_py_kind(lib->name);
  }
  const Bytes bytes = fetch_bytes(s, id, space);
  if (k == nullptr) {
    raise_text(fmt::format("{} 0x{:08X}: no kind parses it by its id; name one with kind=KIND (kestrine.kinds() "
                           "lists them), or use get for its bytes",
                           space, id));
  }
  return k->parse(bytes);
}

// Fetches and decodes a texture, a palette it names fetched from the same source; runs without
// the GIL.
TextureImage decode_texture(const Source& s, std::uint32_t id, const std::string& space) {
  std::optional<Result<TextureImage>> decoded;
  {
    py::gil_scoped_release nogil;
    decoded.emplace(fetch_texture(*s.source, space, id));
  }
  return take(std::move(*decoded));
}

py::array rgba(const Source& s, std::uint32_t id, const std::optional<std::string>& ns) {
  auto [width, height, pixels, format] = decode_texture(s, id, s.space(ns, id));
  const std::size_t w = width;
  const std::size_t h = height;
  if (pixels.size() != w * h * 4) {
    raise_text(fmt::format("texture 0x{:08X}: decoded {} bytes for {}x{} pixels", id, pixels.size(), width, height));
  }
  // The array borrows the decoded pixels; the capsule frees them with the array.
  auto holder = std::make_unique<std::vector<std::uint8_t>>(std::move(pixels));
  py::capsule free_when_done(holder.get(), [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  const auto* owned = holder.release();
  return py::array_t<std::uint8_t>({h, w, std::size_t{4}}, {w * 4, std::size_t{4}, std::size_t{1}}, owned->data(),
                                   free_when_done);
}

py::bytes wav(const Source& s, std::uint32_t id, const std::optional<std::string>& ns) {
  const std::string space = s.space(ns, id);
  std::optional<Result<Bytes>> riff;
  {
    py::gil_scoped_release nogil;
    riff.emplace([&]() -> Result<Bytes> {
      auto bytes = s.source->get_file_by_key(ResourceKey{space, id});
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto wave = Wave::unpack(*bytes);
      if (!wave) return std::unexpected(DatError(std::move(wave.error())));
      return wave->to_riff_wav();
    }());
  }
  const Bytes b = take(std::move(*riff));
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

// ---- Packing ----------------------------------------------------------------------------------

// Sources given as one Source, or as Source objects and paths, earlier ones first.
Source as_source(const py::object& sources) {
  if (py::isinstance<Source>(sources)) return sources.cast<Source>();
  if (py::isinstance<py::str>(sources) || py::isinstance(sources, py::module_::import("os").attr("PathLike"))) {
    return make_resolver(py::make_tuple(sources), DEFAULT_MAX_ENTRY_SIZE);
  }
  return make_resolver(sources, DEFAULT_MAX_ENTRY_SIZE);
}

py::dict pack(const py::object& out_arg, const py::object& sources_arg, const std::optional<std::string>& manifest,
              const std::optional<std::uint32_t>& spawn, bool with_deps, bool prune,
              const std::optional<std::string>& ns, bool compress, unsigned jobs) {
  const std::filesystem::path out = py::str(py::module_::import("os").attr("fspath")(out_arg)).cast<std::string>();
  const Source src = as_source(sources_arg);
  if (auto clash = refuse_output_that_is_input(out, src.paths); !clash) {
    throw py::value_error(fmt::format("pack: {}", clash.error().get<DatError::Other>()->message));
  }
  PackOptions options;
  options.compress = compress;
  if (ns) {
    if (auto valid = ResourceNamespace::from_label(*ns); !valid) raise(valid.error());
    options.selectors.push_back(namespace_selector(*ns));
  }
  std::optional<StripperManifest> chosen;
  if (manifest == "boot") {
    if (!spawn || *spawn > 0xFFFF) {
      throw py::value_error("pack: manifest='boot' needs spawn=0xXXYY, a landblock (x high byte, y low byte)");
    }
    chosen = StripperManifest::boot(*spawn);
  } else if (manifest == "logic-only") {
    chosen = StripperManifest::logic_only();
  } else if (manifest) {
    throw py::value_error(fmt::format("pack: manifest '{}': use 'boot' or 'logic-only'", *manifest));
  } else if (spawn) {
    throw py::value_error("pack: spawn is for manifest='boot'");
  }
  std::vector<std::string> warnings;
  std::mutex warnings_mu;
  auto warn = [&](std::string_view text) {
    std::lock_guard lock(warnings_mu);
    warnings.emplace_back(text);
  };
  if (chosen) options.selectors.push_back(manifest_selector(*chosen));
  if (with_deps) options.selectors.push_back(dependency_selector());
  if (prune) options.transforms.push_back(prune_transform(warn));
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());

  options.workers = jobs;
  std::optional<Result<PackSummary>> summary;
  {
    py::gil_scoped_release nogil;
    summary.emplace([&]() -> Result<PackSummary> {
      auto entries = select_pack_entries(*src.source, options);
      if (!entries) return std::unexpected(entries.error());
      if (chosen) {
        for (const auto& group : empty_groups(manifest_groups(*chosen, manifest == "boot", spawn.value_or(0)), *entries)) {
          warn(fmt::format("the {} manifest keeps nothing of {} (no source holds it)", *manifest, group));
        }
      }
      return pack_to_file(*src.source, *entries, out, options, PackFileOptions{.inputs = src.paths, .watch_temp = {}});
    }());
  }
  const auto warnings_module = py::module_::import("warnings");
  for (const auto& w : warnings) warnings_module.attr("warn")(w);
  const PackSummary done = take(std::move(*summary));
  std::error_code ec;
  py::dict d;
  d["entries"] = done.entries;
  d["content_bytes"] = done.content_bytes;
  d["file_bytes"] = static_cast<std::uint64_t>(std::filesystem::file_size(out, ec));
  return d;
}

}  // namespace

PYBIND11_MODULE(kestrine, m) {
  m.doc() =
      "Reading DAT databases and KSA archives.\n\n"
      "open(path) opens one source, Resolver([...]) layers several (earlier sources first, complete\n"
      "entries before pruned ones). Sources give file bytes (get), their entries (entries, iteration),\n"
      "records as dicts (dump, parse: the same values as the command's JSON), textures as NumPy\n"
      "arrays (rgba) and waves as WAV bytes (wav); pack writes a KSA archive of them. Failures raise\n"
      "kestrine.Error.";

  error_type = PyErr_NewExceptionWithDoc(
      "kestrine.Error",
      "A failure of the library: str(e) is its display text, e.kind the kind of failure "
      "(Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId, InvalidMagic, UnsupportedVersion, "
      "InvalidNamespace, Corruption, DecompressionFailed, PathError or Other).",
      PyExc_Exception, nullptr);
  m.add_object("Error", py::handle(error_type));
  // A KeyError's text is the repr of its key; this one keeps the library's text as it is.
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["Error"] = py::handle(error_type);
  py::exec(R"(
class NotFoundError(Error, KeyError):
    """No source holds the entry asked for: a kestrine.Error (kind NotFound) and a KeyError, so
    `except KeyError` works as with a dict."""
    __module__ = "kestrine"
    def __str__(self):
        return str(self.args[0]) if self.args else ""
)",
           scope);
  not_found_error_type = py::object(scope["NotFoundError"]).release().ptr();
  m.add_object("NotFoundError", py::handle(not_found_error_type));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const KestrineError& e) {
      PyObject* type = e.kind == "NotFound" ? not_found_error_type : error_type;
      py::object err = py::reinterpret_borrow<py::object>(type)(text_value(e.text));
      err.attr("kind") = e.kind;
      PyErr_SetObject(type, err.ptr());
    }
  });
  m.attr("__version__") = KESTRINE_VERSION;

  entry_type = py::module_::import("collections")
                   .attr("namedtuple")("Entry", py::make_tuple("namespace", "id", "type", "size", "pruned"))
                   .release();
  entry_type.attr("__doc__") =
      "One entry of a source: its namespace, file id, content type name (None when its id has none), "
      "stored size and whether it is held pruned.";
  entry_type.attr("__module__") = "kestrine";
  m.add_object("Entry", entry_type);

  py::class_<Source>(m, "Source",
                     "A DAT database, a KSA archive, a directory of extracted entries or a layered resolver over several of them. Lookups that "
                     "name no namespace take the one namespace that holds the id, else default_namespace (a "
                     "database's own, else eor/portal).")
      .def_readonly("default_namespace", &Source::default_namespace, "The namespace of lookups that name none.")
      .def("get", &fetch, py::arg("id"), py::arg("namespace") = py::none(),
           "get(id, namespace=None) -> bytes: the file's content. Raises kestrine.Error (kind NotFound) when "
           "no source holds it.")
      .def(
          "contains",
          [](const Source& s, std::uint32_t id, const std::optional<std::string>& ns) {
            const std::string space = s.space(ns, id);
            py::gil_scoped_release nogil;
            return s.source->exists_by_key(ResourceKey{space, id});
          },
          py::arg("id"), py::arg("namespace") = py::none(), "contains(id, namespace=None) -> bool")
      .def("__contains__",
           [](const Source& s, std::uint32_t id) {
             const std::string space = s.space(std::nullopt, id);
             py::gil_scoped_release nogil;
             return s.source->exists_by_key(ResourceKey{space, id});
           })
      .def(
          "__getitem__",
          [](const Source& s, const py::object& key) {
            // src[id] in the default namespace, src[namespace, id], src[entry].
            if (py::isinstance(key, entry_type)) {
              return fetch(s, key.attr("id").cast<std::uint32_t>(), key.attr("namespace").cast<std::string>());
            }
            if (py::isinstance<py::tuple>(key) && py::len(key) == 2) {
              const auto t = key.cast<py::tuple>();
              return fetch(s, t[1].cast<std::uint32_t>(), t[0].cast<std::string>());
            }
            if (!py::isinstance<py::int_>(key)) {
              throw py::type_error("a source is indexed by an id, (namespace, id) or an Entry");
            }
            return fetch(s, key.cast<std::uint32_t>(), std::nullopt);
          },
          py::arg("key"),
          "src[id], src[namespace, id] or src[entry] -> bytes; a missing entry raises kestrine.NotFoundError "
          "(a KeyError).")
      .def("entries", &entries,
           "entries() -> list of Entry(namespace, id, type, size, pruned), ordered by namespace then id.")
      .def("__iter__", [](const Source& s) { return py::iter(entries(s)); })
      .def("__len__",
           [](const Source& s) {
             py::gil_scoped_release nogil;
             return s.source->list_entries().size();
           })
      .def(
          "namespaces",
          [](const Source& s) {
            py::gil_scoped_release nogil;
            return s.source->namespaces();
          },
          "namespaces() -> list of str: the namespaces the source holds.")
      .def("__repr__", [](const Source& s) { return s.description; });

  m.def("open", &open_source, py::arg("path"), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE,
        "open(path, max_entry_size=256 MiB) -> Source: a KSA archive (a file beginning with KSA\\0), a DAT "
        "database or a directory in the layout `kestrine extract` writes (DIR/NAMESPACE/XXXXXXXX.bin). "
        "'NAMESPACE=PATH' serves a database under NAMESPACE. Archive entries larger than "
        "max_entry_size are refused.");
  m.def("Resolver", &make_resolver, py::arg("sources"), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE,
        "Resolver(sources) -> Source: looks up in the sources in order (Source objects or paths); the first "
        "complete entry wins, else the earliest pruned one.");
  m.def("open_all", &make_resolver, py::arg("paths"), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE,
        "open_all(paths) -> Source: Resolver over the opened paths.");

  m.def(
      "kinds",
      [] {
        std::vector<std::string> out;
        for (const auto& k : py_kinds()) out.emplace_back(k.name);
        return out;
      },
      "kinds() -> list of str: the content kinds parse and dump take.");
  m.def("parse", &parse, py::arg("kind"), py::arg("data"),
        "parse(kind, data) -> dict: the record of that kind in data, as the command's JSON has it.");
  m.def("build", &build, py::arg("kind"), py::arg("record"),
        "build(kind, record) -> bytes: the record's bytes from its value as parse returns it (edited or not); "
        "derived values are not read. A value that does not fit names its place, e.g. "
        "'$.parts[3]: expected a record'.");
  m.def("dump", &dump, py::arg("source"), py::arg("id"), py::arg("kind") = py::none(),
        py::arg("namespace") = py::none(),
        "dump(source, id, kind=None, namespace=None) -> dict: the entry as a record, as `kestrine dump` prints "
        "it; the kind follows from the id unless given.");
  m.def("rgba", &rgba, py::arg("source"), py::arg("id"), py::arg("namespace") = py::none(),
        "rgba(source, id, namespace=None) -> numpy.ndarray of uint8, shape (height, width, 4): the texture's "
        "pixels, rows top to bottom; a palette it names is fetched from the same source.");
  m.def(
      "_decode_texture",
      [](const Source& s, std::uint32_t id, const std::optional<std::string>& ns) {
        const auto d = decode_texture(s, id, s.space(ns, id));
        return py::make_tuple(d.width, d.height);
      },
      py::arg("source"), py::arg("id"), py::arg("namespace") = py::none(),
      "_decode_texture(source, id, namespace=None) -> (width, height): what rgba does short of handing the "
      "pixels to Python, for timing rgba against the decoding alone.");
  m.def("pack", &pack, py::arg("out"), py::arg("sources"), py::arg("manifest") = py::none(),
        py::arg("spawn") = py::none(), py::arg("with_deps") = false, py::arg("prune") = false,
        py::arg("namespace") = py::none(), py::arg("compress") = true, py::arg("jobs") = 0,
        "pack(out, sources, manifest=None, spawn=None, with_deps=False, prune=False, namespace=None, compress=True, "
        "jobs=0) -> dict: writes a KSA archive of what the sources (a Source, or a list of Source objects and "
        "paths) hold, as `kestrine pack` does: manifest 'boot' (with spawn=0xXXYY) or 'logic-only', the files "
        "the kept ones refer to with with_deps, graphics objects, setups and interior cells pruned with prune, "
        "one namespace with namespace. jobs threads compress (0: every core); the archive is the same whatever "
        "their number. OUT is replaced only once complete and never when it is one of the sources. Returns "
        "{'entries', 'content_bytes', 'file_bytes'}; what the command prints as warnings comes as Python "
        "warnings.");
  m.def("wav", &wav, py::arg("source"), py::arg("id"), py::arg("namespace") = py::none(),
        "wav(source, id, namespace=None) -> bytes: the wave as a RIFF/WAVE file.");
}
