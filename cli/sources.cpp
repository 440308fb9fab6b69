#include "sources.hpp"

#include <charconv>
#include <cstring>
#include <fstream>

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
}  // namespace

Result<OpenedSource> open_source(const std::string& arg) {
  OpenedSource out;
  std::optional<std::string> forced;
  std::error_code ec;
  out.path = arg;
  if (!std::filesystem::exists(out.path, ec)) {
    if (auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      forced = arg.substr(0, eq);
      out.path = arg.substr(eq + 1);
      auto ns = ResourceNamespace::from_label(*forced);
      if (!ns) return std::unexpected(ns.error());
    }
  }
  if (starts_with_ksa_magic(out.path)) {
    out.is_archive = true;
    auto a = open_archive_source(out.path);
    if (!a) return std::unexpected(a.error());
    out.source = std::move(*a);
    return out;
  }
  auto db = DatDatabase::open_shared(out.path);
  if (!db) return std::unexpected(db.error());
  if (forced) (*db)->set_label(*forced);
  out.dat_namespace = std::string((*db)->label());
  out.source = std::move(*db);
  return out;
}

Result<OpenedSources> open_sources(const std::vector<std::string>& args) {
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
    if (!s.is_archive) return s.dat_namespace;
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
  }
  auto [p, err] = std::from_chars(b, e, v, base);
  if (err != std::errc() || p != e || b == e) return std::nullopt;
  return v;
}

}  // namespace kestrine_cli
