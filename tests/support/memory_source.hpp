// An in-memory ResourceSource for tests.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "kestrine_dat/resource.hpp"

namespace kestrine_test {

// Entries are held by value in a map ordered by namespace and then id, so listings come out in
// that order whatever the order of the add calls.
class MemorySource final : public kestrine_dat::ResourceSource {
 public:
  struct Entry {
    kestrine_dat::Bytes bytes;
    // Only reported in the metadata; get_file_by_key returns the bytes either way.
    bool pruned = false;
  };
  // Adding the same namespace and id again replaces the earlier entry. Returns the source itself
  // so that calls can be chained.
  MemorySource& add(std::string ns, std::uint32_t id, kestrine_dat::Bytes bytes, bool pruned = false) {
    entries_[{std::move(ns), id}] = Entry{std::move(bytes), pruned};
    return *this;
  }
  kestrine_dat::Result<kestrine_dat::Bytes> get_file_by_key(const kestrine_dat::ResourceKey& key) const override {
    auto it = entries_.find({std::string(key.ns), key.file_id});
    if (it == entries_.end()) return kestrine_dat::not_found(key.file_id);
    return it->second.bytes;
  }
  std::optional<kestrine_dat::ResourceMetadata> get_metadata_by_key(const kestrine_dat::ResourceKey& key) const override {
    auto it = entries_.find({std::string(key.ns), key.file_id});
    if (it == entries_.end()) return std::nullopt;
    return kestrine_dat::ResourceMetadata{key.file_id, static_cast<std::uint32_t>(it->second.bytes.size()),
                                          it->second.pruned};
  }
  // A namespace exists only through its entries, so an empty source has none.
  bool has_namespace(std::string_view ns) const override {
    for (const auto& [k, e] : entries_) {
      if (k.first == ns) return true;
    }
    return false;
  }
  std::vector<kestrine_dat::ResourceEntry> list_entries() const override {
    std::vector<kestrine_dat::ResourceEntry> out;
    // The dereference relies on the key having just been read from the map, so the lookup finds
    // it.
    for (const auto& [k, e] : entries_) out.push_back({k.first, *get_metadata_by_key({k.first, k.second})});
    return out;
  }

 private:
  std::map<std::pair<std::string, std::uint32_t>, Entry> entries_;
};

}  // namespace kestrine_test
