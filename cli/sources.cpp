#include "sources.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "command.hpp"
#include "kestrine_dat/dat_database.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {
bool starts_with_ksa_magic(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  char magic[4] = {};
  if (!f.read(magic, 4)) return false;
  return std::memcmp(magic, "KSA\0", 4) == 0;
}

SourceError not_a_source(const std::filesystem::path& p, const std::string& why) {
  return SourceError{fmt::format("{}: not a DAT database or KSA archive: {}", p.string(), why)};
}
}  // namespace

int fail(const SourceError& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", e.text.c_str());
  return EXIT_FAILED;
}

SourceResult<OpenedSource> open_source(const std::string& arg) {
  OpenedSource out;
  std::optional<std::string> forced;
  std::error_code ec;
  out.path = arg;
  if (!std::filesystem::exists(out.path, ec)) {
    if (auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      forced = arg.substr(0, eq);
      out.path = arg.substr(eq + 1);
      auto ns = ResourceNamespace::from_label(*forced);
      if (!ns) return std::unexpected(SourceError{fmt::format("{}: {}", arg, error_text(ns.error()))});
    }
  }
  const auto status = std::filesystem::status(out.path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected(SourceError{
        DatError(DatError::PathError{out.path, IoError::from_errno(ec ? ec.value() : ENOENT)}).to_string()});
  }
  if (std::filesystem::is_directory(status)) {
    auto d = open_directory_source(out.path);
    if (!d) {
      const auto* other = d.error().get<DatError::Other>();
      return std::unexpected(not_a_source(out.path, other ? other->message : error_text(d.error())));
    }
    out.is_directory = true;
    out.source = std::move(*d);
    return out;
  }
  if (starts_with_ksa_magic(out.path)) {
    out.is_archive = true;
    auto a = open_archive_source(out.path);
    if (!a) {
      return std::unexpected(
          SourceError{fmt::format("{}: damaged KSA archive: {}", out.path.string(), error_text(a.error()))});
    }
    out.source = std::move(*a);
    return out;
  }
  auto db = DatDatabase::open_shared(out.path);
  if (!db) {
    if (db.error().get<DatError::PathError>()) return std::unexpected(SourceError{db.error().to_string()});
    return std::unexpected(not_a_source(out.path, error_text(db.error())));
  }
  // The reader does not check the header's magic; a file whose header names no database
  // kind and whose directory is empty is almost surely something else.
  if (!forced && !(*db)->header().retail_namespace() && (*db)->files.empty()) {
    return std::unexpected(not_a_source(
        out.path, fmt::format("its header names no database kind (dataset {}) and it holds no files; "
                              "give NAMESPACE=PATH if it really is a database",
                              (*db)->header().dataset)));
  }
  if (forced) (*db)->set_label(*forced);
  out.dat_namespace = std::string((*db)->label());
  out.source = std::move(*db);
  return out;
}

SourceResult<OpenedSources> open_sources(const std::vector<std::string>& args) {
  OpenedSources out;
  out.resolver = std::make_shared<LayeredResourceResolver>();
  for (const auto& a : args) {
    auto s = open_source(a);
    if (!s) return std::unexpected(s.error());
    out.resolver->push_source(s->source);
    out.list.push_back(std::move(*s));
  }
  return out;
}

std::string OpenedSources::default_namespace(const std::optional<std::string>& forced) const {
  if (forced) return *forced;
  for (const auto& s : list) {
    if (!s.is_archive && !s.is_directory) return s.dat_namespace;
  }
  return std::string(EOR_PORTAL_NAMESPACE);
}

std::optional<std::uint32_t> parse_id(const std::string& text) {
  std::uint32_t v = 0;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
    if (e - b > 8) return std::nullopt;
  }
  if (b != e && (*b == '+' || *b == '-')) return std::nullopt;
  auto [p, err] = std::from_chars(b, e, v, base);
  if (err != std::errc() || p != e || b == e) return std::nullopt;
  return v;
}

namespace {
std::vector<std::string> all_namespaces(const OpenedSources& srcs) {
  std::vector<std::string> out;
  for (const auto& s : srcs.list) {
    for (auto& ns : s.source->namespaces()) {
      if (std::find(out.begin(), out.end(), ns) == out.end()) out.push_back(std::move(ns));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

int fail_not_found(const OpenedSources& srcs, std::string_view ns, std::uint32_t id, const DatError& e) {
  if (e.get<DatError::NotFound>()) {
    std::vector<std::string> elsewhere;
    for (const auto& other : all_namespaces(srcs)) {
      if (other != ns && srcs.resolver->get_metadata_by_key(ResourceKey{other, id})) elsewhere.push_back(other);
    }
    std::fflush(stdout);
    if (!elsewhere.empty()) {
      fmt::print(stderr, "0x{:08X} is not in {}, but {} holds it: add --namespace {}\n", id, ns,
                 fmt::join(elsewhere, " and "), elsewhere.front());
    } else {
      fmt::print(stderr, "0x{:08X} is in no namespace of the given sources (looked in {}); `kestrine ls` lists them\n",
                 id, ns);
    }
  }
  return fail(e);
}

bool check_namespace(const OpenedSources& srcs, std::string_view ns) {
  if (srcs.resolver->has_namespace(ns)) return true;
  auto held = all_namespaces(srcs);
  fmt::print(stderr, "warning: no source holds namespace '{}'; they hold: {}\n", ns,
             held.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(held, ", ")));
  return false;
}

}  // namespace kestrine_cli
