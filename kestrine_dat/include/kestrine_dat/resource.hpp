// Namespaced resources: labels, keys, metadata, the source interface and the layered
// resolver that prefers complete entries over pruned ones.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_common/bin_cursor.hpp"
#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

using kestrine_common::bin::Bytes;

inline constexpr std::string_view EOR_PORTAL_NAMESPACE = "eor/portal";
inline constexpr std::string_view EOR_CELL_NAMESPACE = "eor/cell";

// A namespace label: 1 to 32 bytes of UTF-8 without NUL, zero-padded to 32 bytes.
class ResourceNamespace {
 public:
  static constexpr std::size_t MAX_LEN = 32;

  static Result<ResourceNamespace> from_label(std::string_view label);  // `new`
  static Result<ResourceNamespace> from_bytes(std::span<const std::uint8_t, 32> bytes);

  [[nodiscard]] std::string_view as_str() const;
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
  friend auto operator<=>(const ResourceNamespace&, const ResourceNamespace&) = default;

 private:
  ResourceNamespace() = default;
  std::array<std::uint8_t, 32> bytes_{};
};

// (namespace label, file id); borrows the label.
struct ResourceKey {
  std::string_view ns;
  std::uint32_t file_id = 0;
};

struct ResourceMetadata {
  std::uint32_t file_id = 0;
  std::uint32_t size = 0;
  bool is_pruned = false;
  friend bool operator==(const ResourceMetadata&, const ResourceMetadata&) = default;
};

// One entry as listed by a source.
struct ResourceEntry {
  std::string ns;
  ResourceMetadata metadata;
};

// The interface of every provider of files. Implementations must allow concurrent calls.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;

  virtual Result<Bytes> get_file_by_key(const ResourceKey& key) const = 0;
  virtual std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const = 0;
  virtual bool has_namespace(std::string_view ns) const = 0;
  virtual bool exists_by_key(const ResourceKey& key) const { return get_metadata_by_key(key).has_value(); }

  // Every entry the source holds, ordered by namespace bytes then id. Sources that cannot
  // enumerate return nothing.
  virtual std::vector<ResourceEntry> list_entries() const { return {}; }
  // The namespaces the source holds, in byte order.
  virtual std::vector<std::string> namespaces() const;
};

// Asks its sources in order; the first complete entry wins, else the earliest pruned one.
class LayeredResourceResolver final : public ResourceSource {
 public:
  LayeredResourceResolver() = default;
  explicit LayeredResourceResolver(std::vector<std::shared_ptr<const ResourceSource>> sources)
      : sources_(std::move(sources)) {}

  void push_source(std::shared_ptr<const ResourceSource> source) { sources_.push_back(std::move(source)); }
  [[nodiscard]] const std::vector<std::shared_ptr<const ResourceSource>>& sources() const { return sources_; }

  Result<Bytes> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_in_namespace(std::string_view ns, std::uint32_t file_id) const {
    return get_metadata_by_key(ResourceKey{ns, file_id});
  }
  bool has_namespace(std::string_view ns) const override;
  // The union of the sources' entries, each key once with the metadata the lookup would choose.
  std::vector<ResourceEntry> list_entries() const override;
  // The source a lookup of key is answered from, with its metadata.
  std::optional<std::pair<const ResourceSource*, ResourceMetadata>> choose(const ResourceKey& key) const;

 private:

  std::vector<std::shared_ptr<const ResourceSource>> sources_;
};

}  // namespace kestrine_dat
