/*
 * Turns source arguments into opened sources and answers lookups about which namespace an id
 * belongs to. open_sources opens the arguments in order, feeding one shared resolver and a list
 * kept in the same order; the namespace helpers then read both. Ids typed by the user go through
 * parse_id, which parse_landblock builds on. Errors travel back as values, while warnings, notes
 * and hints go straight to stderr, leaving stdout to a command's own output.
 */
#include "sources.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>

#include "command.hpp"
#include "kestrine_dat/dat_database.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

// Flushes stdout first, so that output already written comes before the error when both streams
// share a terminal. The result is the exit code, so a command can return this call directly.
int fail(const SourceError& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", e.text.c_str());
  return EXIT_FAILED;
}

SourceResult<OpenedSource> open_source(const std::string& arg) {
  auto s = open_source_path(arg, SourceOpenOptions{.max_entry_size = max_entry_size()});
  if (!s) {
    // The library's own texts name the path; the command prints them on one line.
    if (const auto* o = s.error().get<DatError::Other>()) {
      return std::unexpected(SourceError{one_line(o->message)});
    }
    return std::unexpected(SourceError{s.error().to_string()});
  }
  for (const auto& n : s->notes) fmt::print(stderr, "warning: {}\n", n);
  return std::move(*s);
}

// Stops at the first source that fails, so a caller gets either all of them or an error.
SourceResult<OpenedSources> open_sources(const std::vector<std::string>& args) {
  OpenedSources out;
  out.resolver = std::make_shared<LayeredResourceResolver>();
  for (const auto& a : args) {
    auto s = open_source(a);
    if (!s) return std::unexpected(s.error());
    // Must precede the move below, which empties s.
    out.resolver->push_source(s->source);
    out.list.push_back(std::move(*s));
  }
  return out;
}

// A forced name wins, then the first DAT source in argument order, then the portal namespace when
// no DAT is open.
std::string OpenedSources::default_namespace(const std::optional<std::string>& forced) const {
  if (forced) return *forced;
  for (const auto& s : list) {
    if (s.format == SourceFormat::Dat) return s.dat_namespace;
  }
  return std::string(EOR_PORTAL_NAMESPACE);
}

std::string OpenedSources::namespace_of(const std::optional<std::string>& forced, std::uint32_t id) const {
  if (forced) return *forced;
  auto found = namespace_for_id(*resolver, id, default_namespace(std::nullopt));
  // The note is held back unless the chosen namespace really has the id.
  if (!found.also.empty() && resolver->exists_by_key(ResourceKey{found.ns, id})) {
    fmt::print(stderr, "note: 0x{:08X} is taken from {}; {} holds it too (--namespace chooses)\n", id, found.ns,
               fmt::join(found.also, " and "));
  }
  return found.ns;
}

// Takes a bare landblock or a full id whose low half is 0xFFFF or 0: 0xA9B4, 0xA9B4FFFF and
// 0xA9B40000 all give 0xA9B4, while 0xA9B40001 gives nothing.
std::optional<std::uint16_t> parse_landblock(const std::string& text) {
  const auto id = parse_id(text);
  if (!id) return std::nullopt;
  if (*id <= 0xFFFF) return static_cast<std::uint16_t>(*id);
  if ((*id & 0xFFFF) == 0xFFFF || (*id & 0xFFFF) == 0) return static_cast<std::uint16_t>(*id >> 16);
  return std::nullopt;
}

std::optional<std::uint32_t> parse_id(const std::string& text) {
  std::uint32_t v = 0;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
    // Leading zeros count towards the eight digits, so 0x000000001 is refused.
    if (e - b > 8) return std::nullopt;
  }
  if (b != e && (*b == '+' || *b == '-')) return std::nullopt;
  auto [p, err] = std::from_chars(b, e, v, base);
  // Refuses overflow (4294967296), trailing text (12ab) and empty input.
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

// For a missing entry, prints a hint naming the other namespaces that hold the id before reporting
// the error itself; other errors skip the hint.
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

// Only warns and returns false; whether to go on is the caller's decision.
bool check_namespace(const OpenedSources& srcs, std::string_view ns) {
  if (srcs.resolver->has_namespace(ns)) return true;
  auto held = all_namespaces(srcs);
  fmt::print(stderr, "warning: no source holds namespace '{}'; they hold: {}\n", ns,
             held.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(held, ", ")));
  return false;
}

}  // namespace kestrine_cli
