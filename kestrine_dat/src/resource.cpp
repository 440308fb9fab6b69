/*
 * Validates namespace labels held as zero-padded byte arrays, and lets a stack of resource sources
 * answer as one. The resolver asks its sources in order: the first that holds a key unpruned wins,
 * and failing that the first that holds it pruned. Its listing merges all sources by the same
 * rule, so listed metadata agrees with single lookups.
 */
#include "kestrine_dat/resource.hpp"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace kestrine_dat {

namespace {
std::unexpected<DatError> invalid(std::string reason) {
  return std::unexpected(DatError(DatError::InvalidNamespace{std::move(reason)}));
}
}  // namespace

Result<ResourceNamespace> ResourceNamespace::from_label(std::string_view label) {
  if (label.empty()) return invalid("namespace label cannot be empty");
  // Keeps the copy below inside the array. A label of exactly MAX_LEN bytes is allowed and then
  // has no terminator.
  if (label.size() > MAX_LEN) return invalid(fmt::format("namespace label '{}' exceeds {} bytes", label, MAX_LEN));
  // Zero bytes mark the padding, so a label with one inside would read back cut short at that
  // point.
  if (label.find('\0') != std::string_view::npos) {
    return invalid(fmt::format("namespace label '{}' contains a NUL byte", label));
  }
  if (!utf8::is_valid(label.begin(), label.end())) {
    return invalid(fmt::format("namespace bytes are not valid UTF-8: invalid utf-8 sequence at byte {}",
                               utf8::find_invalid(label.begin(), label.end()) - label.begin()));
  }
  ResourceNamespace ns;
  std::memcpy(ns.bytes_.data(), label.data(), label.size());
  return ns;
}

Result<ResourceNamespace> ResourceNamespace::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto len = static_cast<std::size_t>(zero - bytes.begin());
  // Everything from the first zero on must be zero. With 32 non-zero bytes the range is empty and
  // the label fills the array; with 32 zeros this test passes and the length check below rejects
  // the label.
  if (std::any_of(zero, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
    return invalid("namespace bytes must be zero-padded without embedded trailing data");
  }
  if (len == 0) return invalid("namespace label cannot be empty");
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (const char* bad = utf8::find_invalid(text, text + len); bad != text + len) {
    return invalid(fmt::format("namespace bytes are not valid UTF-8: invalid utf-8 sequence at byte {}",
                               bad - text));
  }
  ResourceNamespace ns;
  std::copy(bytes.begin(), bytes.end(), ns.bytes_.begin());
  return ns;
}

std::string_view ResourceNamespace::as_str() const {
  const char* text = reinterpret_cast<const char*>(bytes_.data());
  // The bound matters for a full-length label, which has no terminator. The view points into this
  // object and must not outlive it.
  return {text, ::strnlen(text, MAX_LEN)};
}

std::string ResourceNamespace::debug() const {
  return fmt::format("ResourceNamespace {{ bytes: [{}] }}", fmt::join(bytes_, ", "));
}

std::vector<std::string> ResourceSource::namespaces() const {
  std::vector<std::string> out;
  for (auto& e : list_entries()) {
    // Only the last name is compared, so each namespace appears once only if list_entries groups
    // its entries by namespace.
    if (out.empty() || out.back() != e.ns) out.push_back(e.ns);
  }
  return out;
}

// For sources holding the key as pruned, pruned, live, the third is chosen; for pruned, pruned,
// the first. The returned pointer is borrowed from sources_.
std::optional<std::pair<const ResourceSource*, ResourceMetadata>> LayeredResourceResolver::choose(
    const ResourceKey& key) const {
  std::optional<std::pair<const ResourceSource*, ResourceMetadata>> pruned;
  for (const auto& s : sources_) {
    auto meta = s->get_metadata_by_key(key);
    if (!meta) continue;
    if (!meta->is_pruned) return std::pair{s.get(), *meta};
    if (!pruned) pruned = std::pair{s.get(), *meta};
  }
  return pruned;
}

Result<Bytes> LayeredResourceResolver::get_file_by_key(const ResourceKey& key) const {
  auto chosen = choose(key);
  if (!chosen) return not_found(key.file_id);
  // The chosen source's result is final: if its read fails, the error is returned and no later
  // source is tried.
  return chosen->first->get_file_by_key(key);
}

std::optional<ResourceMetadata> LayeredResourceResolver::get_metadata_by_key(const ResourceKey& key) const {
  auto chosen = choose(key);
  if (!chosen) return std::nullopt;
  return chosen->second;
}

bool LayeredResourceResolver::has_namespace(std::string_view ns) const {
  return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return s->has_namespace(ns); });
}

std::vector<ResourceEntry> LayeredResourceResolver::list_entries() const {
  // Namespace ordering is that of the padded bytes, which for labels without NUL equals the
  // ordering of the label text.
  std::map<std::pair<std::string, std::uint32_t>, ResourceMetadata> merged;
  for (const auto& s : sources_) {
    for (auto& e : s->list_entries()) {
      auto k = std::pair{e.ns, e.metadata.file_id};
      auto it = merged.find(k);
      if (it == merged.end()) {
        merged.emplace(std::move(k), e.metadata);
      } else if (it->second.is_pruned && !e.metadata.is_pruned) {
        // Only a pruned entry gives way, and only to a live one, so the earliest live source keeps
        // its place as in choose().
        it->second = e.metadata;
      }
    }
  }
  std::vector<ResourceEntry> out;
  out.reserve(merged.size());
  for (auto& [k, m] : merged) out.push_back(ResourceEntry{k.first, m});
  return out;
}

}  // namespace kestrine_dat
