// Archives as sources of the command, and what `info` says about one.
#include <CLI/CLI.hpp>

#include "kestrine_dat/archive.hpp"
#include "registry.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {
// The most content one archive entry may hold before the command refuses to read it: far
// above any real record, low enough that a few bytes of crafted frame cannot claim gigabytes.
std::uint64_t max_entry_bytes = std::uint64_t{256} << 20;
}  // namespace

std::uint64_t max_entry_size() { return max_entry_bytes; }

void add_archive_options(CLI::App& sub) {
  const auto options = sub.get_options();
  const bool reads_sources = std::any_of(options.begin(), options.end(), [](const CLI::Option* o) {
    return o->get_positional() && o->get_name().starts_with("SOURCE");
  });
  if (!reads_sources) return;
  sub.add_option("--max-entry-size", max_entry_bytes,
                 "refuse archive entries whose content is larger than this (default 256MiB; units b, kib, mib, gib)")
      ->transform(CLI::AsSizeValue(false));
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
