// Archives as sources of the command.
#include "registry.hpp"
#include "sources.hpp"

namespace kestrine_cli {

Result<std::shared_ptr<const kestrine_dat::ResourceSource>> open_archive_source(const std::filesystem::path&) {
  return std::unexpected(kestrine_dat::DatError(kestrine_dat::DatError::Other{"archives are not supported yet"}));
}

}  // namespace kestrine_cli

namespace kestrine_cli {
std::optional<Json> describe_archive(const OpenedSource&) { return std::nullopt; }
}  // namespace kestrine_cli
