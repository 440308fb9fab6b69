// The extension behind the Python package `kestrine` (kestrine/__init__.py re-exports it):
// sources and resolvers with a lifecycle and mapping access, records as native Python values,
// textures as NumPy arrays, waves as WAV bytes, and packing with progress.
//
// Records become Python values through the library's value walk. By default they are native:
// integer-keyed maps with int keys, raw bytes as bytes, floats as float (the shortest decimal
// that reads back to the stored value, so 0.1 stays 0.1), enumerations by variant name, a
// tagged union as a dict whose "kind" names the alternative. With json=True they are what
// json.loads makes of the command's JSON for the same record (decimal string keys, bytes as
// lower-case hex, "NaN"/"inf"/"-inf" as strings). Either form builds back with build(). Every
// kind of the library's table of content kinds is available with no code of its own here.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fmt/format.h>


#include <algorithm>
#include <array>
#include <chrono>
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

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/value.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/packing/output_file.hpp"
#include "kestrine_dat/packing/pack.hpp"
#include "kestrine_dat/physics.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/containers/source_open.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"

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
// The display text, as the command prints it: a failure the library words itself (Other) stands
// as it is, not wrapped in "Other error: ".
KestrineError as_error(const DatError& e) {
  if (const auto* o = e.get<DatError::Other>()) return KestrineError{o->message, kind_name(e)};
  return KestrineError{e.to_string(), kind_name(e)};
}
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

py::object float_value(const value::Float& f, bool json) {
  if (json && std::isnan(f.value)) return py::str("NaN");
  if (json && std::isinf(f.value)) return py::str(f.value > 0 ? "inf" : "-inf");
  return py::float_(value::shortest_decimal(f));
}

// Text that is not UTF-8 has its faulty bytes replaced by U+FFFD, as the command's JSON does.
py::str text_value(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// The Python form of a value tree: native, or (json) as json.loads makes of the command's JSON.
py::object py_of(const value::Value& v, bool json) {
  return std::visit(
      [json](const auto& x) -> py::object {
        using X = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<X, value::Null>) {
          return py::none();
        } else if constexpr (std::is_same_v<X, bool>) {
          return py::bool_(x);
        } else if constexpr (std::is_same_v<X, std::int64_t> || std::is_same_v<X, std::uint64_t>) {
          return py::int_(x);
        } else if constexpr (std::is_same_v<X, value::Float>) {
          return float_value(x, json);
        } else if constexpr (std::is_same_v<X, std::string>) {
          return text_value(x);
        } else if constexpr (std::is_same_v<X, value::Bytes>) {
          if (json) return py::str(value::hex_text(x.bytes));
          return py::bytes(reinterpret_cast<const char*>(x.bytes.data()), x.bytes.size());
        } else if constexpr (std::is_same_v<X, value::List>) {
          py::list l(x.size());
          for (std::size_t i = 0; i < x.size(); ++i) l[i] = py_of(x[i], json);
          return l;
        } else if constexpr (std::is_same_v<X, value::Map>) {
          py::dict d;
          for (const auto& [k, e] : x.entries) {
            if (json) {
              d[py::str(value::key_text(k))] = py_of(e, json);
            } else {
              d[py_of(k, json)] = py_of(e, json);
            }
          }
          return d;
        } else if constexpr (std::is_same_v<X, value::Record>) {
          py::dict d;
          if (!x.kind.empty()) d["kind"] = py::str(x.kind);
          for (const auto& [name, e] : x.fields) d[py::str(name)] = py_of(e, json);
          return d;
        } else if constexpr (std::is_same_v<X, value::FileId>) {
          return py::int_(x.id);
        }
      },
      v.data);
}

// The value tree of a Python value (either form): dicts with a "kind" text are tagged unions,
// other dicts records (or maps, whose keys the walk reads back from their text), bytes-like
// objects bytes.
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

// A kind by its name, or by the name of a content type one kind parses ("Texture"), in any case.
const KindInfo& find_kind(std::string_view name) {
  if (const auto* lib = find_content_kind_any(name)) return *lib;
  std::string names;
  for (const auto& k : content_kinds()) names += fmt::format("{}{}", names.empty() ? "" : ", ", k.name);
  throw py::value_error(fmt::format("'{}' is no content kind; the kinds are: {}", name, names));
}

// Shows the notes on bytes read as a named kind as Python warnings (or, strict, raises the first).
void check_named(const KindInfo& k, std::span<const std::uint8_t> bytes, bool strict, std::string_view ns = {},
                 std::optional<std::uint32_t> id = std::nullopt) {
  std::optional<Result<std::vector<std::string>>> notes;
  {
    py::gil_scoped_release nogil;
    notes.emplace(check_named_parse(k, bytes, strict, ns, id));
  }
  if (!*notes) throw as_error(notes->error());
  if ((*notes)->empty()) return;
  const auto warn = py::module_::import("warnings").attr("warn");
  for (const auto& n : **notes) warn(n, py::handle(PyExc_UserWarning), 3);
}

// Parses bytes (without the GIL) and converts the record's value tree (with it).
py::object parse_as(const KindInfo& k, std::span<const std::uint8_t> bytes, bool json) {
  std::optional<Result<value::Value>> v;
  {
    py::gil_scoped_release nogil;
    v.emplace(k.to_value(bytes));
  }
  if (!*v) raise(v->error());
  return py_of(**v, json);
}

// ---- Sources --------------------------------------------------------------------------------

// The ceiling on one archive entry's content, as the command has it by default.
constexpr std::uint64_t DEFAULT_MAX_ENTRY_SIZE = std::uint64_t{256} << 20;

py::object os_module() { return py::module_::import("os"); }
bool is_path_like(const py::handle& o) {
  return py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) || py::isinstance(o, os_module().attr("PathLike"));
}
// A str or os.PathLike as the file system's text (bytes paths decoded as os.fsdecode does).
std::string path_text(const py::handle& o) { return py::str(os_module().attr("fsdecode")(o)).cast<std::string>(); }

struct Source {
  std::shared_ptr<const ResourceSource> source;  // null once closed
  // The namespace of lookups that name none, when the id does not settle it: the first
  // database's, else the portal's.
  std::string default_namespace;
  std::string description;  // for repr
  std::vector<std::filesystem::path> paths;  // the files it reads, which pack never writes over

  // The source, or ValueError once closed (as a closed file is).
  [[nodiscard]] std::shared_ptr<const ResourceSource> hold() const {
    if (!source) throw py::value_error(fmt::format("I/O operation on a closed source ({})", description));
    return source;
  }
  // The namespace a lookup of `id` takes: the one given, else the command's rule (the one
  // namespace that holds the id; default_namespace when several or none do).
  [[nodiscard]] std::string space(const ResourceSource& src, const std::optional<std::string>& ns,
                                  std::uint32_t id) const {
    return ns ? *ns : namespace_for_id(src, id, default_namespace).ns;
  }
};

// A layered resolver: a Source whose lookups go through its sources in order.
struct Resolver : Source {};


Source open_source(const py::object& path, const std::optional<std::string>& ns, std::uint64_t max_entry_size) {
  if (!is_path_like(path)) {
    throw py::type_error(fmt::format("a source is opened from a path (str or os.PathLike), not a {}",
                                     py::str(py::type::of(path).attr("__name__")).cast<std::string>()));
  }
  const std::string arg = path_text(path);
  if (ns) {
    if (auto valid = ResourceNamespace::from_label(*ns); !valid) {
      throw py::value_error(fmt::format("namespace '{}': {}", *ns, valid.error().to_string()));
    }
  }
  std::optional<Result<OpenedSource>> r;
  {
    py::gil_scoped_release nogil;
    r.emplace(open_source_path(arg, SourceOpenOptions{.max_entry_size = max_entry_size, .forced_namespace = ns}));
  }
  if (!*r) throw as_error(r->error());
  auto o = std::move(**r);
  if (!o.notes.empty()) {
    const auto warn = py::module_::import("warnings").attr("warn");
    for (const auto& n : o.notes) warn(n, py::handle(PyExc_UserWarning), 2);
  }
  Source s;
  if (o.format == SourceFormat::Dat) {
    s.default_namespace = o.dat_namespace;
  } else {
    s.default_namespace = ns.value_or(std::string(EOR_PORTAL_NAMESPACE));
  }
  s.description = fmt::format("kestrine.Source({})", py::repr(path).cast<std::string>());
  s.source = std::move(o.source);
  s.paths.push_back(o.path);
  return s;
}

// A resolver over sources given as Source objects or paths, earlier ones first.
Resolver make_resolver(const py::object& items, std::uint64_t max_entry_size) {
  if (is_path_like(items)) {
    throw py::type_error(fmt::format("Resolver takes a list of sources or paths, not one path; write "
                                     "kestrine.Resolver([{}]) or kestrine.Source({})",
                                     py::repr(items).cast<std::string>(), py::repr(items).cast<std::string>()));
  }
  if (!py::isinstance<py::iterable>(items) || py::isinstance<Source>(items)) {
    throw py::type_error(fmt::format("Resolver takes a list of sources or paths, not a {}",
                                     py::str(py::type::of(items).attr("__name__")).cast<std::string>()));
  }
  auto resolver = std::make_shared<LayeredResourceResolver>();
  std::optional<std::string> first_dat;
  std::vector<std::filesystem::path> out_paths;
  std::size_t n = 0;
  for (const auto& item : py::iter(items)) {
    Source s;
    if (is_path_like(item)) {
      s = open_source(py::reinterpret_borrow<py::object>(item), std::nullopt, max_entry_size);
    } else if (py::isinstance<Source>(item)) {
      s = item.cast<const Source&>();
      s.source = s.hold();
    } else {
      throw py::type_error(fmt::format("Resolver takes sources or paths, not a {}",
                                       py::str(py::type::of(item).attr("__name__")).cast<std::string>()));
    }
    if (!first_dat && dynamic_cast<const DatDatabase*>(s.source.get()) != nullptr) first_dat = s.default_namespace;
    resolver->push_source(s.source);
    out_paths.insert(out_paths.end(), s.paths.begin(), s.paths.end());
    ++n;
  }
  Resolver out;
  out.default_namespace = first_dat.value_or(std::string(EOR_PORTAL_NAMESPACE));
  out.description = fmt::format("kestrine.Resolver(<{} source{}>)", n, n == 1 ? "" : "s");
  out.source = std::move(resolver);
  out.paths = std::move(out_paths);
  return out;
}

// A lookup key: an id (int), (namespace, id) or an Entry. Ids outside 32 bits name nothing.
struct Key {
  std::optional<std::string> ns;
  std::optional<std::uint32_t> id;  // empty: out of range
  py::handle key;                   // as the user gave it, for messages
};

py::handle entry_type;  // kestrine.Entry, a named tuple (kept alive by the module)

std::optional<std::uint32_t> id_of(const py::handle& o) {
  if (!py::isinstance<py::int_>(o) || py::isinstance<py::bool_>(o)) {
    throw py::type_error(fmt::format("an id is an int, not a {}",
                                     py::str(py::type::of(o).attr("__name__")).cast<std::string>()));
  }
  const auto i = o.cast<py::int_>();
  if (i < py::int_(0) || i > py::int_(0xFFFFFFFFu)) return std::nullopt;
  return i.cast<std::uint32_t>();
}

Key key_of(const py::handle& key, const std::optional<std::string>& ns = std::nullopt) {
  Key k;
  if (py::isinstance(key, entry_type)) {
    k.ns = key.attr("namespace").cast<std::string>();
    k.id = id_of(key.attr("id"));
  } else if (py::isinstance<py::tuple>(key)) {
    const auto t = key.cast<py::tuple>();
    if (t.size() != 2 || !py::isinstance<py::str>(t[0])) {
      throw py::type_error("a source is indexed by an id, (namespace, id) or an Entry");
    }
    k.ns = t[0].cast<std::string>();
    k.id = id_of(t[1]);
  } else if (py::isinstance<py::int_>(key) && !py::isinstance<py::bool_>(key)) {
    k.id = id_of(key);
  } else {
    throw py::type_error(fmt::format("a source is indexed by an id, (namespace, id) or an Entry, not a {}",
                                     py::str(py::type::of(key).attr("__name__")).cast<std::string>()));
  }
  if (ns) {
    if (k.ns && *k.ns != *ns) {
      throw py::value_error(fmt::format("the key names namespace '{}', namespace= names '{}'", *k.ns, *ns));
    }
    k.ns = ns;
  }
  k.key = key;
  return k;
}

// Where a key resolves: its namespace and id, or nothing when the id cannot exist.
struct Resolved {
  std::shared_ptr<const ResourceSource> src;
  std::string space;
  std::uint32_t id = 0;
};
std::optional<Resolved> resolve(const Source& s, const Key& k) {
  auto src = s.hold();
  if (!k.id) return std::nullopt;
  Resolved r{src, {}, *k.id};
  if (k.ns) {
    r.space = *k.ns;
  } else {
    py::gil_scoped_release nogil;
    r.space = s.space(*src, std::nullopt, *k.id);
  }
  return r;
}

[[noreturn]] void raise_not_found(const Key& k) {
  raise_text(fmt::format("File not found: {} is no id (ids are 0 to 0xFFFFFFFF)", py::repr(k.key).cast<std::string>()),
             "NotFound");
}

Bytes fetch_bytes(const Resolved& r) {
  std::optional<Result<Bytes>> out;
  {
    py::gil_scoped_release nogil;
    out.emplace(r.src->get_file_by_key(ResourceKey{r.space, r.id}));
  }
  return take(std::move(*out));
}

py::bytes as_bytes(const Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// The entry's bytes, in one stretch without the GIL. A bare id held by the default namespace is
// read from it at once (the rule's answer whoever else holds it); else the rule chooses.
std::optional<Result<Bytes>> lookup(const Source& s, const Key& k) {
  auto src = s.hold();
  if (!k.id) return std::nullopt;
  py::gil_scoped_release nogil;
  if (k.ns) return src->get_file_by_key(ResourceKey{*k.ns, *k.id});
  auto bytes = src->get_file_by_key(ResourceKey{s.default_namespace, *k.id});
  if (bytes || bytes.error().kind() != DatError::Kind::NotFound) return bytes;
  const std::string space = s.space(*src, std::nullopt, *k.id);
  if (space == s.default_namespace) return bytes;
  return src->get_file_by_key(ResourceKey{space, *k.id});
}

py::bytes getitem(const Source& s, const py::handle& key) {
  const Key k = key_of(key);
  auto r = lookup(s, k);
  if (!r) raise_not_found(k);
  return as_bytes(take(std::move(*r)));
}

py::object get_or(const Source& s, const py::handle& key, const py::object& fallback,
                  const std::optional<std::string>& ns) {
  const Key k = key_of(key, ns);
  auto r = lookup(s, k);
  if (!r || (!*r && r->error().kind() == DatError::Kind::NotFound)) return fallback;
  return as_bytes(take(std::move(*r)));
}

bool contains(const Source& s, const py::handle& key, const std::optional<std::string>& ns = std::nullopt) {
  if (!py::isinstance<py::int_>(key) && !py::isinstance<py::tuple>(key)) return false;
  const Key k = key_of(key, ns);
  const auto r = resolve(s, k);
  if (!r) return false;
  py::gil_scoped_release nogil;
  return r->src->exists_by_key(ResourceKey{r->space, r->id});
}

// Entry tuples, made directly rather than through the named tuple's constructor: one str object
// per run of a namespace (entries come grouped by namespace) and one per type name.
class EntryMaker {
 public:
  PyObject* make(const ResourceEntry& e) {
    if (last_ns_ == nullptr || e.ns != *last_ns_) {
      ns_ = py::str(e.ns);
      last_ns_ = &e.ns;
    }
    const auto t = classify(e.ns, e.metadata.file_id);
    auto& tname = types_[t ? static_cast<int>(*t) : -1];
    if (!tname) tname = t ? py::object(py::str(std::string(to_string(*t)))) : py::object(py::none());
    auto* type = reinterpret_cast<PyTypeObject*>(entry_type.ptr());
    PyObject* tuple = type->tp_alloc(type, 5);
    if (tuple == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(tuple, 0, ns_.inc_ref().ptr());
    PyTuple_SET_ITEM(tuple, 1, PyLong_FromUnsignedLong(e.metadata.file_id));
    PyTuple_SET_ITEM(tuple, 2, tname.inc_ref().ptr());
    PyTuple_SET_ITEM(tuple, 3, PyLong_FromUnsignedLongLong(e.metadata.size));
    PyObject* pruned = e.metadata.is_pruned ? Py_True : Py_False;
    Py_INCREF(pruned);
    PyTuple_SET_ITEM(tuple, 4, pruned);
    return tuple;
  }

 private:
  const std::string* last_ns_ = nullptr;
  py::object ns_;
  std::unordered_map<int, py::object> types_;
};

std::vector<ResourceEntry> listed(const Source& s) {
  const auto src = s.hold();
  py::gil_scoped_release nogil;
  return src->list_entries();
}

// The entries as a list: a million of them in a fraction of a second.
py::list entries(const Source& s) {
  const auto list = listed(s);
  EntryMaker maker;
  py::list out(list.size());
  // A million new tuples would set off the cyclic collector over and over; none of them can be
  // part of a cycle, so it waits until the list is made.
  struct PauseCollector {
    int was = PyGC_Disable();
    ~PauseCollector() {
      if (was != 0) PyGC_Enable();
    }
  } pause;
  for (std::size_t i = 0; i < list.size(); ++i) PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), maker.make(list[i]));
  return out;
}

// Iteration makes each tuple when it is asked for, so a loop over a million entries holds one
// listing in C++ and no million-element list.
class EntryIterator {
 public:
  explicit EntryIterator(std::vector<ResourceEntry> list) : list_(std::move(list)) {}
  py::object next() {
    if (at_ == list_.size()) throw py::stop_iteration();
    return py::reinterpret_steal<py::object>(maker_.make(list_[at_++]));
  }

 private:
  std::vector<ResourceEntry> list_;
  std::size_t at_ = 0;
  EntryMaker maker_;
};

// ---- Records, textures and waves -------------------------------------------------------------

// A record's bytes from its Python value (what parse returns, in either form, edited or not).
py::bytes build(const std::string& kind, const py::handle& record) {
  const auto& k = find_kind(kind);
  const auto tree = value_of_py(record);
  std::optional<Result<Bytes>> out;
  {
    py::gil_scoped_release nogil;
    out.emplace(k.from_value(tree));
  }
  return as_bytes(take(std::move(*out)));
}

// Any bytes-like object (bytes, bytearray, memoryview, a NumPy array of bytes), read in place.
py::object parse(const std::string& kind, const py::buffer& data, bool strict, bool json) {
  const auto& k = find_kind(kind);
  const py::buffer_info info = data.request();
  if (info.ndim > 1 && info.strides.size() != 1) throw py::type_error("parse takes a contiguous bytes-like object");
  const auto size = static_cast<std::size_t>(info.size * info.itemsize);
  const std::span bytes(static_cast<const std::uint8_t*>(info.ptr), size);
  check_named(k, bytes, strict);
  return parse_as(k, bytes, json);
}

py::object dump(const Source& s, const py::handle& key, const std::optional<std::string>& kind,
                const std::optional<std::string>& ns, bool strict, bool json) {
  const Key k = key_of(key, ns);
  const auto r = resolve(s, k);
  if (!r) raise_not_found(k);
  const KindInfo* lib = kind ? &find_kind(*kind) : content_kind_for(r->space, r->id);
  const Bytes bytes = fetch_bytes(*r);
  if (lib == nullptr) {
    raise_text(fmt::format("{} 0x{:08X}: no kind parses it by its id; name one with kind=KIND (kestrine.kinds() "
                           "lists them), or read its bytes with source[id]",
                           r->space, r->id));
  }
  check_named(*lib, bytes, strict, r->space, r->id);
  return parse_as(*lib, bytes, json);
}

// Fetches and decodes a texture, a palette it names fetched from the same source; runs without
// the GIL.
TextureImage decode_texture(const Resolved& r) {
  std::optional<Result<TextureImage>> decoded;
  {
    py::gil_scoped_release nogil;
    decoded.emplace(fetch_texture(*r.src, r.space, r.id));
  }
  return take(std::move(*decoded));
}

Resolved resolved_or_raise(const Source& s, const py::handle& key, const std::optional<std::string>& ns) {
  const Key k = key_of(key, ns);
  auto r = resolve(s, k);
  if (!r) raise_not_found(k);
  return std::move(*r);
}

py::array rgba(const Source& s, const py::handle& key, const std::optional<std::string>& ns) {
  const auto r = resolved_or_raise(s, key, ns);
  auto [width, height, pixels, format] = decode_texture(r);
  const std::size_t w = width;
  const std::size_t h = height;
  if (pixels.size() != w * h * 4) {
    raise_text(fmt::format("texture 0x{:08X}: decoded {} bytes for {}x{} pixels", r.id, pixels.size(), width, height));
  }
  // The array borrows the decoded pixels; the capsule frees them with the array.
  auto holder = std::make_unique<std::vector<std::uint8_t>>(std::move(pixels));
  py::capsule free_when_done(holder.get(), [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  const auto* owned = holder.release();
  return py::array_t<std::uint8_t>({h, w, std::size_t{4}}, {w * 4, std::size_t{4}, std::size_t{1}}, owned->data(),
                                   free_when_done);
}

py::bytes wav(const Source& s, const py::handle& key, const std::optional<std::string>& ns) {
  const auto r = resolved_or_raise(s, key, ns);
  std::optional<Result<Bytes>> riff;
  {
    py::gil_scoped_release nogil;
    riff.emplace([&]() -> Result<Bytes> {
      auto bytes = r.src->get_file_by_key(ResourceKey{r.space, r.id});
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto wave = Wave::unpack(*bytes);
      if (!wave) return std::unexpected(DatError(std::move(wave.error())));
      return wave->to_riff_wav();
    }());
  }
  return as_bytes(take(std::move(*riff)));
}

// ---- Packing ----------------------------------------------------------------------------------

// Sources given as one Source, one path, or a list of Source objects and paths, earlier first.
Source as_source(const py::object& sources) {
  if (py::isinstance<Source>(sources)) {
    Source s = sources.cast<const Source&>();
    s.source = s.hold();
    return s;
  }
  if (is_path_like(sources)) return make_resolver(py::make_tuple(sources), DEFAULT_MAX_ENTRY_SIZE);
  return make_resolver(sources, DEFAULT_MAX_ENTRY_SIZE);
}

// Progress and Ctrl-C while a pack runs without the GIL: the pack's hooks run on the calling
// thread, which takes the GIL back at most every 50 ms to call `progress` and to let Python see
// its signals. An exception there (KeyboardInterrupt included) cancels the pack; it is raised
// once the pack has removed its temporary file.
class PackWatch {
 public:
  PackWatch(py::object progress, const std::vector<ResourceEntry>& entries) : progress_(std::move(progress)), entries_(entries) {}

  void on_entry() {
    if (done_ < entries_.size()) bytes_ += entries_[done_].metadata.size;
    ++done_;
  }
  bool cancelled() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    py::gil_scoped_acquire gil;
    return !poll();
  }
  // With the GIL: reports progress and checks for signals; false once something was raised.
  bool poll() {
    if (error_) return false;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress_.is_none()) progress_(done_, entries_.size(), bytes_);
    } catch (py::error_already_set& e) {
      error_.emplace(std::move(e));
      return false;
    }
    return true;
  }
  void rethrow() {
    if (error_) {
      auto e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }
  [[nodiscard]] bool failed() const { return error_.has_value(); }

 private:
  py::object progress_;
  const std::vector<ResourceEntry>& entries_;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point last_{};
  std::optional<py::error_already_set> error_;
};

py::dict pack(const py::object& out_arg, const py::object& sources_arg, const std::optional<std::string>& manifest,
              const std::optional<std::uint32_t>& spawn, bool with_deps, bool prune,
              const std::optional<std::string>& ns, bool compress, unsigned jobs, const py::object& progress) {
  if (!is_path_like(out_arg)) throw py::type_error("pack writes to a path (str or os.PathLike)");
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress is a callable taking (entries done, entries in all, bytes done)");
  }
  const std::filesystem::path out = path_text(out_arg);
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

  std::optional<Result<std::vector<ResourceEntry>>> selected;
  {
    py::gil_scoped_release nogil;
    selected.emplace(select_pack_entries(*src.source, options));
  }
  const auto entries = take(std::move(*selected));
  if (chosen) {
    for (const auto& group : empty_groups(manifest_groups(*chosen, manifest == "boot", spawn.value_or(0)), entries)) {
      warn(fmt::format("the {} manifest keeps nothing of {} (no source holds it)", *manifest, group));
    }
  }
  PackWatch watch(progress, entries);
  options.on_entry = [&] { watch.on_entry(); };
  options.cancelled = [&] { return watch.cancelled(); };
  std::optional<Result<PackSummary>> summary;
  {
    py::gil_scoped_release nogil;
    summary.emplace(pack_to_file(*src.source, entries, out, options, PackFileOptions{.inputs = src.paths, .watch_temp = {}}));
  }
  watch.rethrow();
  const auto warnings_module = py::module_::import("warnings");
  for (const auto& w : warnings) warnings_module.attr("warn")(w);
  const PackSummary done = take(std::move(*summary));
  // The last report: everything done.
  if (watch.poll(); watch.failed()) watch.rethrow();
  std::error_code ec;
  py::dict d;
  d["entries"] = done.entries;
  d["content_bytes"] = done.content_bytes;
  d["file_bytes"] = static_cast<std::uint64_t>(std::filesystem::file_size(out, ec));
  return d;
}

// The entries a benchmark baseline runs over: (namespace, id).
using TimedKeys = std::vector<std::pair<std::string, std::uint32_t>>;

// Runs `count(source, key)` over the keys `repeat` times without the interpreter lock: the
// seconds per entry and the sum of the counts.
template <class Count>
std::pair<double, std::size_t> time_per_key(const Source& s, const TimedKeys& keys, unsigned repeat, Count count) {
  const auto src = s.hold();
  py::gil_scoped_release nogil;
  const auto start = std::chrono::steady_clock::now();
  std::size_t counted = 0;
  for (unsigned r = 0; r < repeat; ++r) {
    for (const auto& [ns, id] : keys) counted += count(*src, ResourceKey{ns, id});
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count() / static_cast<double>(std::max<std::size_t>(1, keys.size() * repeat)), counted};
}

}  // namespace

PYBIND11_MODULE(_kestrine, m) {
  m.doc() = "The extension behind the kestrine package; import kestrine instead.";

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
      "Entry(namespace, id, type, size, pruned): one entry of a source: its namespace, file id, content "
      "type name (None when its id has none), stored size and whether it is held pruned. Accepted "
      "wherever a key is (source[entry]).";
  entry_type.attr("__module__") = "kestrine";
  m.add_object("Entry", entry_type);

  py::class_<EntryIterator>(m, "_EntryIterator", "An iterator over a source's entries.")
      .def("__iter__", [](EntryIterator& it) -> EntryIterator& { return it; })
      .def("__next__", &EntryIterator::next);
  py::class_<Source, std::shared_ptr<Source>>(
      m, "Source",
      "Source(path, namespace=None, max_entry_size=256 MiB): a KSA archive (a file beginning with KSA\\0), a DAT "
      "database or a directory in the layout `kestrine extract` writes (DIR/NAMESPACE/XXXXXXXX.bin).\n\n"
      "path is a str or os.PathLike; a str 'NAMESPACE=PATH' serves a database under NAMESPACE, as does "
      "namespace= (for an archive or a directory, namespace= only sets default_namespace). Archive entries "
      "larger than max_entry_size are refused when read.\n\n"
      "A source is a read-only mapping of entries to bytes: source[id], source[namespace, id] and "
      "source[entry]; `key in source`; source.get(key, default); iteration and len() over its entries. A "
      "bare id is looked up in the namespace that holds it (default_namespace when several or none do). "
      "Use it in a with block, or call close(); a closed source raises ValueError.")
      .def(py::init([](const py::object& path, const std::optional<std::string>& ns, std::uint64_t max) {
             return std::make_shared<Source>(open_source(path, ns, max));
           }),
           py::arg("path"), py::arg("namespace") = py::none(), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE)
      .def_readonly("default_namespace", &Source::default_namespace,
                    "The namespace of a bare id's lookup when several namespaces or none hold it.")
      .def_property_readonly(
          "closed", [](const Source& s) { return !s.source; }, "True once close() was called.")
      .def(
          "close", [](Source& s) { s.source.reset(); },
          "close(): releases the source's files (a resolver releases its share of its sources). Calling it "
          "again does nothing.")
      .def("__enter__", [](const py::object& self) { return self; })
      .def("__exit__", [](Source& s, const py::args&) {
        s.source.reset();
        return false;
      })
      .def("__getitem__", &getitem, py::arg("key"),
           "source[id], source[namespace, id] or source[entry] -> bytes: the entry's content; a missing entry "
           "raises kestrine.NotFoundError (a KeyError).")
      .def("get", &get_or, py::arg("key"), py::arg("default") = py::none(), py::arg("namespace") = py::none(),
           "get(key, default=None, namespace=None) -> bytes | default: the entry's content, or default when no "
           "source holds it. key is an id, (namespace, id) or an Entry; namespace= forces one for an id.")
      .def(
          "contains",
          [](const Source& s, const py::object& key, const std::optional<std::string>& ns) {
            return contains(s, key, ns);
          },
          py::arg("key"), py::arg("namespace") = py::none(),
          "contains(key, namespace=None) -> bool: whether a source holds the entry (`key in source`).")
      .def(
          "__contains__", [](const Source& s, const py::object& key) { return contains(s, key); }, py::arg("key"))
      .def("entries", &entries,
           "entries() -> list[Entry]: every entry, ordered by namespace then id (a resolver lists each "
           "namespace and id once, as its lookups resolve it).")
      .def(
          "__iter__", [](const Source& s) { return EntryIterator(listed(s)); },
          "Iterates over the entries in the order of entries(), making each Entry as it is reached.")
      .def("__len__", [](const Source& s) { return listed(s).size(); })
      .def(
          "namespaces",
          [](const Source& s) {
            const auto src = s.hold();
            py::gil_scoped_release nogil;
            return src->namespaces();
          },
          "namespaces() -> list[str]: the namespaces the source holds.")
      .def("__repr__", [](const Source& s) {
        return fmt::format("<{}{}>", s.description, s.source ? "" : " closed");
      });

  py::class_<Resolver, Source, std::shared_ptr<Resolver>>(
      m, "Resolver",
      "Resolver(sources, max_entry_size=256 MiB): a source that looks up in several, earlier ones first: "
      "the first complete entry wins, else the earliest pruned one. sources is a list (or any iterable) of "
      "Source objects and paths; a lone path is a TypeError. Closing a resolver releases its share of its "
      "sources; the Source objects given stay open.")
      .def(py::init([](const py::object& sources, std::uint64_t max) {
             return std::make_shared<Resolver>(make_resolver(sources, max));
           }),
           py::arg("sources"), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE);

  m.def(
      "open",
      [](const py::object& path, const std::optional<std::string>& ns, std::uint64_t max) {
        return std::make_shared<Source>(open_source(path, ns, max));
      },
      py::arg("path"), py::arg("namespace") = py::none(), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE,
      "open(path, namespace=None, max_entry_size=256 MiB) -> Source: the same as Source(path, ...).");
  m.def(
      "open_all",
      [](const py::object& paths, std::uint64_t max) { return std::make_shared<Resolver>(make_resolver(paths, max)); },
      py::arg("paths"), py::arg("max_entry_size") = DEFAULT_MAX_ENTRY_SIZE,
      "open_all(paths, max_entry_size=256 MiB) -> Resolver: the same as Resolver(paths, ...).");

  m.def(
      "kinds",
      [] {
        std::vector<std::string> out;
        for (const auto& k : content_kinds()) out.emplace_back(k.name);
        return out;
      },
      "kinds() -> list[str]: the content kinds parse, dump and build take.");
  m.def("parse", &parse, py::arg("kind"), py::arg("data"), py::kw_only(), py::arg("strict") = false,
        py::arg("json") = false,
        "parse(kind, data, *, strict=False, json=False) -> dict: the record of that kind at the start of data "
        "(any bytes-like object, read in place). kind is a kind ('gfx_obj') or the content type one kind "
        "parses ('Model'), in any case. Bytes left after the record are a warning, with strict=True a "
        "kestrine.Error. Values are native (int keys, bytes, floats); json=True gives what json.loads makes of "
        "`kestrine parse`'s output.");
  m.def("build", &build, py::arg("kind"), py::arg("record"),
        "build(kind, record) -> bytes: the record's bytes from its value as parse returns it (either form, "
        "edited or not); derived values are not read. A value that does not fit names its place, e.g. "
        "'$.parts[3]: expected a record'.");
  m.def("dump", &dump, py::arg("source"), py::arg("key"), py::arg("kind") = py::none(),
        py::arg("namespace") = py::none(), py::kw_only(), py::arg("strict") = false, py::arg("json") = false,
        "dump(source, key, kind=None, namespace=None, *, strict=False, json=False) -> dict: the entry as a "
        "record, as `kestrine dump` prints it; the kind follows from the id unless given. Bytes after the "
        "record, or a kind other than the id's, are warnings (errors with strict=True). json as for parse.");
  m.def("rgba", &rgba, py::arg("source"), py::arg("key"), py::arg("namespace") = py::none(),
        "rgba(source, key, namespace=None) -> numpy.ndarray of uint8, shape (height, width, 4): the texture's "
        "pixels, rows top to bottom; a palette it names is fetched from the same source.");
  m.def(
      "_decode_texture",
      [](const Source& s, const py::object& key, const std::optional<std::string>& ns) {
        const auto d = decode_texture(resolved_or_raise(s, key, ns));
        return py::make_tuple(d.width, d.height);
      },
      py::arg("source"), py::arg("key"), py::arg("namespace") = py::none(),
      "_decode_texture(source, key, namespace=None) -> (width, height): what rgba does short of handing the "
      "pixels to Python, for timing rgba against the decoding alone.");
  // Baselines for the benchmarks: the C++ work of src[key] and dump, timed in C++ over the given
  // entries (seconds per entry), with nothing handed to Python.
  m.def(
      "_time_lookups",
      [](const Source& s, const TimedKeys& keys, unsigned repeat) {
        // The bytes fetched.
        return time_per_key(s, keys, repeat, [](const auto& src, const ResourceKey& key) -> std::size_t {
          auto b = src.get_file_by_key(key);
          return b ? b->size() : 0;
        });
      },
      py::arg("source"), py::arg("keys"), py::arg("repeat") = 1,
      "_time_lookups(source, [(namespace, id)], repeat=1) -> (seconds per lookup, bytes): the library's "
      "get_file alone, for timing source[key] against it.");
  m.def(
      "_time_walks",
      [](const Source& s, const TimedKeys& keys, unsigned repeat) {
        // The records walked.
        return time_per_key(s, keys, repeat, [](const auto& src, const ResourceKey& key) -> std::size_t {
          const auto* k = content_kind_for(key.ns, key.file_id);
          auto b = src.get_file_by_key(key);
          return k != nullptr && b && k->to_value(*b) ? 1 : 0;
        });
      },
      py::arg("source"), py::arg("keys"), py::arg("repeat") = 1,
      "_time_walks(source, [(namespace, id)], repeat=1) -> (seconds per record, records): fetching and the "
      "library's value walk alone, for timing dump against it.");
  m.def("pack", &pack, py::arg("out"), py::arg("sources"), py::arg("manifest") = py::none(),
        py::arg("spawn") = py::none(), py::arg("with_deps") = false, py::arg("prune") = false,
        py::arg("namespace") = py::none(), py::arg("compress") = true, py::arg("jobs") = 0,
        py::arg("progress") = py::none(),
        "pack(out, sources, manifest=None, spawn=None, with_deps=False, prune=False, namespace=None, compress=True, "
        "jobs=0, progress=None) -> dict: writes a KSA archive of what the sources (a Source, a path, or a list "
        "of Source objects and paths) hold, as `kestrine pack` does: manifest 'boot' (with spawn=0xXXYY) or "
        "'logic-only', the files the kept ones refer to with with_deps, graphics objects, setups and interior "
        "cells pruned with prune, one namespace with namespace. jobs threads compress (0: every core); the "
        "archive is the same whatever their number. progress, when given, is called as progress(done, total, "
        "bytes) every 50 ms or so and once at the end. OUT is replaced only once complete and never when it "
        "is one of the sources; an exception in progress, or Ctrl-C (KeyboardInterrupt), stops the pack and "
        "removes its temporary file. Returns {'entries', 'content_bytes', 'file_bytes'}; what the command "
        "prints as warnings comes as Python warnings.");
  m.def("wav", &wav, py::arg("source"), py::arg("key"), py::arg("namespace") = py::none(),
        "wav(source, key, namespace=None) -> bytes: the wave as a RIFF/WAVE file.");
}
