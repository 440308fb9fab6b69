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

struct OpenedSource {
  std::filesystem::path path;
  bool is_archive = false;
  bool is_directory = false;  // DIR/NAMESPACE/XXXXXXXX.bin, as extract writes
  // The namespace a DAT database serves (forced by NAMESPACE=PATH or named by its header).
  std::string dat_namespace;
  std::shared_ptr<const kestrine_dat::ResourceSource> source;
};

// Opens "PATH" or "NAMESPACE=PATH": an archive when the file begins with "KSA\0", a
// directory of extracted entries, else a DAT database.
SourceResult<OpenedSource> open_source(const std::string& arg);
// Opens an archive (provided by the archive support of the command).
Result<std::shared_ptr<const kestrine_dat::ResourceSource>> open_archive_source(const std::filesystem::path& path);
// Adds, to a command that reads SOURCE arguments, the ceiling on one archive entry's content.
void add_archive_options(CLI::App& sub);
// Opens a directory in the layout extract writes.
Result<std::shared_ptr<const kestrine_dat::ResourceSource>> open_directory_source(const std::filesystem::path& dir);

struct OpenedSources {
  std::vector<OpenedSource> list;
  std::shared_ptr<kestrine_dat::LayeredResourceResolver> resolver;
  // --namespace if given, else the first DAT source's namespace, else eor/portal.
  [[nodiscard]] std::string default_namespace(const std::optional<std::string>& forced) const;
};
SourceResult<OpenedSources> open_sources(const std::vector<std::string>& args);

// "0x" + up to eight hex digits (any case) or a decimal number below 2^32.
std::optional<std::uint32_t> parse_id(const std::string& text);

// Fails a lookup of (ns, id) that found nothing, naming the other namespaces of the sources
// that hold the id.
int fail_not_found(const OpenedSources& srcs, std::string_view ns, std::uint32_t id, const kestrine_dat::DatError& e);
// Warns on standard error when no source holds the namespace; returns whether any does.
bool check_namespace(const OpenedSources& srcs, std::string_view ns);

// The content type's name for an id, or nothing when it has none.
std::optional<std::string> type_name_for(std::string_view ns, std::uint32_t id);

}  // namespace kestrine_cli
