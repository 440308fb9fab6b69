// Opening the command's SOURCE arguments and the pieces shared by its commands.
#pragma once

#include <cstdint>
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

struct OpenedSource {
  std::filesystem::path path;
  bool is_archive = false;
  // The namespace a DAT database serves (forced by NAMESPACE=PATH or named by its header).
  std::string dat_namespace;
  std::shared_ptr<const kestrine_dat::ResourceSource> source;
};

// Opens "PATH" or "NAMESPACE=PATH": an archive when the file begins with "KSA\0", else a DAT.
Result<OpenedSource> open_source(const std::string& arg);
// Opens an archive (provided by the archive support of the command).
Result<std::shared_ptr<const kestrine_dat::ResourceSource>> open_archive_source(const std::filesystem::path& path);
// Adds, to a command that reads SOURCE arguments, the ceiling on one archive entry's content.
void add_archive_options(CLI::App& sub);

struct OpenedSources {
  std::vector<OpenedSource> list;
  std::shared_ptr<kestrine_dat::LayeredResourceResolver> resolver;
  // --namespace if given, else the first DAT source's namespace, else eor/portal.
  [[nodiscard]] std::string default_namespace(const std::optional<std::string>& forced) const;
};
Result<OpenedSources> open_sources(const std::vector<std::string>& args);

// "0x" + hex digits (any case) or decimal.
std::optional<std::uint32_t> parse_id(const std::string& text);

// The content type's name for an id, or nothing when it has none.
std::optional<std::string> type_name_for(std::string_view ns, std::uint32_t id);

}  // namespace kestrine_cli
