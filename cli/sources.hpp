// Opening the command's SOURCE arguments and the pieces shared by its commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/containers/source_open.hpp"

namespace CLI {
class App;
}

namespace kestrine_cli {

using kestrine_dat::Result;

// Why a SOURCE argument could not be opened; the text names the path.
struct SourceError {
  std::string text;
  [[nodiscard]] const std::string& to_string() const { return text; }
};
template <class T>
using SourceResult = std::expected<T, SourceError>;
// Prints "error: <text>" and returns EXIT_FAILED.
int fail(const SourceError& e);

using kestrine_dat::OpenedSource;
using kestrine_dat::SourceFormat;

// Opens "PATH" or "NAMESPACE=PATH" through the library (see kestrine_dat/containers/source_open.hpp),
// with the command's ceiling on one archive entry's content.
SourceResult<OpenedSource> open_source(const std::string& arg);
// The ceiling on one archive entry's content (--max-entry-size).
std::uint64_t max_entry_size();
// Adds, to a command that reads SOURCE arguments, the ceiling on one archive entry's content.
void add_archive_options(CLI::App& sub);

struct OpenedSources {
  std::vector<OpenedSource> list;
  std::shared_ptr<kestrine_dat::LayeredResourceResolver> resolver;
  // --namespace if given, else the first DAT source's namespace, else eor/portal.
  [[nodiscard]] std::string default_namespace(const std::optional<std::string>& forced) const;
  // The namespace a lookup of `id` takes: --namespace if given, else the one namespace holding
  // it, else the default; a note on standard error names the other namespaces that hold it.
  [[nodiscard]] std::string namespace_of(const std::optional<std::string>& forced, std::uint32_t id) const;
};
SourceResult<OpenedSources> open_sources(const std::vector<std::string>& args);

// "0x" + up to eight hex digits (any case) or a decimal number below 2^32.
std::optional<std::uint32_t> parse_id(const std::string& text);
// A landblock, 0xXXYY, as 0xXXYY or as its record's id 0xXXYYFFFF (or 0xXXYY0000).
std::optional<std::uint16_t> parse_landblock(const std::string& text);
inline constexpr const char* LANDBLOCK_FORMS = "0xXXYY or 0xXXYYFFFF (x the high byte, y the low one)";

// Fails a lookup of (ns, id) that found nothing, naming the other namespaces of the sources
// that hold the id.
int fail_not_found(const OpenedSources& srcs, std::string_view ns, std::uint32_t id, const kestrine_dat::DatError& e);
// Warns on standard error when no source holds the namespace; returns whether any does.
bool check_namespace(const OpenedSources& srcs, std::string_view ns);

// The content type's name for an id, or nothing when it has none.
std::optional<std::string> type_name_for(std::string_view ns, std::uint32_t id);

}  // namespace kestrine_cli
