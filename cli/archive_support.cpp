// Archives as sources of the command, and what `info` says about one.
#include "kestrine_dat/archive.hpp"
#include "registry.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

Result<std::shared_ptr<const ResourceSource>> open_archive_source(const std::filesystem::path& path) {
  auto reader = KsaReader::open_shared(path);
  if (!reader) return std::unexpected(reader.error());
  return std::shared_ptr<const ResourceSource>(std::move(*reader));
}

// Version, entry count and namespaces, with per-namespace counts and storage totals when the
// whole index reads back.
std::optional<Json> describe_archive(const OpenedSource& s) {
  const auto* archive = dynamic_cast<const KsaReader*>(s.source.get());
  if (archive == nullptr) return std::nullopt;
  const auto& h = archive->header();
  Json j = Json::object();
  j["path"] = s.path.string();
  j["format"] = "ksa";
  j["version"] = h.version;
  j["entry_count"] = h.entry_count;
  Json names = Json::array();
  Json counts = Json::object();
  for (const auto& span : archive->namespace_spans()) {
    names.push_back(span.namespace_.as_str());
    counts[std::string(span.namespace_.as_str())] = span.entry_count;
  }
  j["namespaces"] = names;
  j["namespace_entries"] = counts;
  std::uint64_t compressed = 0, pruned = 0, content = 0, stored = 0;
  for (const auto& e : archive->entries()) {
    if (!e) return j;
    compressed += e->is_compressed();
    pruned += e->is_pruned();
    content += e->size;
    stored += e->comp_size;
  }
  j["compressed_entries"] = compressed;
  j["pruned_entries"] = pruned;
  j["content_bytes"] = content;
  j["stored_bytes"] = stored;
  j["file_length"] = archive->file_len();
  return j;
}

}  // namespace kestrine_cli
