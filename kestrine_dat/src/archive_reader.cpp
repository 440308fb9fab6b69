// KsaReader: opening checks, lookups by binary search over single index records, content
// reads with range checks and bounded zstd decompression.
#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "kestrine_dat/archive.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

std::string_view KsaEntry::namespace_label() const {
  const char* text = reinterpret_cast<const char*>(namespace_.data());
  return {text, ::strnlen(text, namespace_.size())};
}

namespace {

// The output buffer grows only as far as the stored bytes really decompress: it starts at
// `size` + 1 when that is within this many times the stored length (or 1 MiB), so a damaged
// `size` or a frame header that lies cannot make a small entry allocate gigabytes.
constexpr std::uint64_t FIRST_BUFFER_RATIO = 64;
constexpr std::uint64_t FIRST_BUFFER_FLOOR = 1u << 20;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Decompresses into a buffer of capacity `size`: DecompressionFailed when the bytes are not
// complete zstd frames or produce more than `size` bytes, Corruption when they produce fewer.
Result<Bytes> decompress_entry(std::span<const std::uint8_t> stored, std::uint32_t size, std::uint32_t file_id) {
  const auto failed = [&] { return std::unexpected(DatError(DatError::DecompressionFailed{file_id})); };
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return failed();
  // One byte beyond `size` tells "more than size" from "exactly size".
  const std::uint64_t limit = std::uint64_t{size} + 1;
  std::uint64_t capacity =
      std::min<std::uint64_t>(limit, std::max<std::uint64_t>(FIRST_BUFFER_FLOOR, stored.size() * FIRST_BUFFER_RATIO));
  Bytes out(static_cast<std::size_t>(capacity));
  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    const std::size_t before_in = in.pos;
    const std::size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(r)) return failed();
    const bool progressed = o.pos != produced || in.pos != before_in;
    produced = o.pos;
    if (produced > size) return failed();
    if (r == 0 && in.pos == in.size) break;  // every frame complete
    if (produced == out.size()) {
      capacity = std::min<std::uint64_t>(limit, capacity * 4);
      out.resize(static_cast<std::size_t>(capacity));
      continue;
    }
    // Input used up inside a frame, or no way forward: the frame is cut or damaged.
    if (in.pos == in.size || !progressed) return failed();
  }
  if (produced != size) {
    return corruption(
        fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", file_id, size, produced));
  }
  out.resize(produced);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Opening.

Result<KsaReader> KsaReader::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  return validate(std::move(*file));
}

Result<KsaReader> KsaReader::from_bytes(Bytes data) { return validate(std::move(data)); }

Result<std::shared_ptr<KsaReader>> KsaReader::open_shared(const std::filesystem::path& path) {
  auto r = open(path);
  if (!r) return std::unexpected(r.error());
  return std::make_shared<KsaReader>(std::move(*r));
}

Result<void> KsaReader::read_at(std::span<std::uint8_t> buf, std::uint64_t offset) const {
  auto r = std::visit([&](const auto& src) { return FileExtPolyfill::read_exact_at_compat(src, buf, offset); },
                      source_);
  if (!r) return std::unexpected(DatError(r.error()));
  return {};
}

Result<KsaReader> KsaReader::validate(ByteSource source) {
  KsaReader r;
  r.source_ = std::move(source);

  std::array<std::uint8_t, KsaHeader::SIZE> raw{};
  if (auto e = r.read_at(raw, 0); !e) return std::unexpected(e.error());
  auto header = bin::unpack<KsaHeader>(raw);
  if (!header) return std::unexpected(DatError(header.error()));
  r.header_ = *header;
  const KsaHeader& h = r.header_;

  if (h.magic != KsaHeader::MAGIC) return std::unexpected(DatError(DatError::InvalidMagic{"KSA"}));
  if (h.version != KsaHeader::VERSION) return std::unexpected(DatError(DatError::UnsupportedVersion{h.version}));

  if (const auto* file = std::get_if<ReadOnlyFile>(&r.source_)) {
    auto len = file->size();
    if (!len) return std::unexpected(DatError(len.error()));
    r.file_len_ = *len;
  } else {
    r.file_len_ = std::get<Bytes>(r.source_).size();
  }

  if (h.entry_count > KSA_MAX_ENTRIES) return corruption("KSA index size overflow");
  std::uint64_t index_end = 0;
  if (__builtin_add_overflow(h.index_offset, std::uint64_t{KsaEntry::SIZE} * h.entry_count, &index_end)) {
    return corruption("KSA index range overflow");
  }
  if (index_end > r.file_len_) {
    return corruption(fmt::format("KSA index extends beyond file size ({} > {})", index_end, r.file_len_));
  }
  if (h.index_offset < h.metadata_size) return corruption("KSA metadata offset underflow");
  const std::uint64_t metadata_offset = h.index_offset - h.metadata_size;
  if (metadata_offset < KsaHeader::SIZE) {
    return corruption(fmt::format("KSA metadata offset {} is within header area", metadata_offset));
  }
  if (h.entry_count != 0 && h.metadata_size == 0) {
    return corruption("KSA v2 archives with entries must include namespace metadata");
  }
  if (auto e = r.read_namespace_spans(metadata_offset); !e) return std::unexpected(e.error());
  return r;
}

Result<void> KsaReader::read_namespace_spans(std::uint64_t metadata_offset) {
  const std::uint32_t size = header_.metadata_size;
  if (size == 0) return {};
  // The metadata lies before the index, which the header checks put inside the file, so
  // this buffer is bounded by the file's length.
  Bytes raw(size);
  if (auto e = read_at(raw, metadata_offset); !e) return std::unexpected(e.error());
  bin::Reader cur(raw);
  auto count = cur.u32();
  if (!count) return std::unexpected(DatError(count.error()));
  const std::uint64_t required = std::uint64_t{KsaNamespaceIndexEntry::SIZE} * *count + 4;
  if (required != size) {
    return corruption(
        fmt::format("KSA metadata size mismatch: header says {}, metadata contents require {}", size, required));
  }
  spans_.reserve(*count);
  std::uint32_t expected = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto rec = bin::read<KsaNamespaceIndexEntry>(cur);
    if (!rec) return std::unexpected(DatError(rec.error()));
    auto ns = ResourceNamespace::from_bytes(rec->namespace_);
    if (!ns) return std::unexpected(ns.error());
    if (!spans_.empty() && !(spans_.back().namespace_.bytes() < ns->bytes())) {
      return corruption("KSA namespace metadata is not strictly sorted");
    }
    if (rec->start_index != expected) {
      return corruption(fmt::format("KSA namespace metadata is not contiguous: expected start {}, found {}",
                                    expected, rec->start_index));
    }
    std::uint32_t end = 0;
    if (__builtin_add_overflow(rec->start_index, rec->entry_count, &end)) {
      return corruption("KSA namespace span overflow");
    }
    if (end > header_.entry_count) {
      return corruption(
          fmt::format("KSA namespace span exceeds total entry count ({} > {})", end, header_.entry_count));
    }
    spans_.push_back(KsaNamespaceSpan{*ns, rec->start_index, rec->entry_count});
    expected = end;
  }
  if (expected != header_.entry_count) {
    return corruption(fmt::format("KSA namespace metadata covered {} entries but header declares {}", expected,
                                  header_.entry_count));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Lookups and content.

const KsaNamespaceSpan* KsaReader::find_span(const ResourceNamespace& ns) const {
  auto it = std::lower_bound(spans_.begin(), spans_.end(), ns,
                             [](const KsaNamespaceSpan& s, const ResourceNamespace& n) { return s.namespace_ < n; });
  if (it == spans_.end() || it->namespace_ != ns) return nullptr;
  return &*it;
}

Result<KsaEntry> KsaReader::entry_at(std::uint32_t position) const {
  if (position >= header_.entry_count) return not_found(position);
  std::array<std::uint8_t, KsaEntry::SIZE> raw{};
  if (auto e = read_at(raw, header_.index_offset + std::uint64_t{KsaEntry::SIZE} * position); !e) {
    return std::unexpected(e.error());
  }
  auto entry = bin::unpack<KsaEntry>(raw);
  if (!entry) return std::unexpected(DatError(entry.error()));
  return *entry;
}

Result<KsaEntry> KsaReader::find_entry(std::string_view label, std::uint32_t file_id, KsaLookupStats* stats) const {
  auto ns = ResourceNamespace::from_label(label);
  if (!ns) return std::unexpected(ns.error());
  const KsaNamespaceSpan* span = find_span(*ns);
  if (span == nullptr) return not_found(file_id);
  // Only file ids are compared inside a span; the open checks keep it within the index.
  std::uint64_t lo = span->start_index;
  std::uint64_t hi = lo + span->entry_count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto entry = entry_at(static_cast<std::uint32_t>(mid));
    if (stats != nullptr) ++stats->index_records_read;
    if (!entry) return entry;
    if (entry->file_id == file_id) return entry;
    if (entry->file_id > file_id) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return not_found(file_id);
}

Result<KsaEntry> KsaReader::find_entry_in_namespace(std::string_view label, std::uint32_t file_id) const {
  return find_entry(label, file_id, nullptr);
}

Result<KsaEntry> KsaReader::find_entry_in_namespace(std::string_view label, std::uint32_t file_id,
                                                    KsaLookupStats& stats) const {
  return find_entry(label, file_id, &stats);
}

Result<Bytes> KsaReader::read_stored(const KsaEntry& entry) const {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(entry.offset, std::uint64_t{entry.comp_size}, &end)) {
    return corruption(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}", entry.file_id,
                                  entry.offset, entry.comp_size));
  }
  if (end > file_len_) {
    return corruption(fmt::format("Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
                                  entry.file_id, entry.offset, entry.comp_size, file_len_));
  }
  Bytes stored(entry.comp_size);
  if (auto e = read_at(stored, entry.offset); !e) return std::unexpected(e.error());
  return stored;
}

Result<Bytes> KsaReader::read_entry(const KsaEntry& entry) const {
  auto stored = read_stored(entry);
  if (!stored || !entry.is_compressed()) return stored;
  return decompress_entry(*stored, entry.size, entry.file_id);
}

Result<Bytes> KsaReader::get_file_in_namespace(std::string_view label, std::uint32_t file_id) const {
  auto entry = find_entry_in_namespace(label, file_id);
  if (!entry) return std::unexpected(entry.error());
  return read_entry(*entry);
}

std::optional<Result<KsaEntry>> KsaEntryIterator::next() {
  if (position_ >= reader_->header().entry_count) return std::nullopt;
  return reader_->entry_at(position_++);
}

// ---------------------------------------------------------------------------------------
// As a resource source.

Result<Bytes> KsaReader::get_file_by_key(const ResourceKey& key) const {
  return get_file_in_namespace(key.ns, key.file_id);
}

std::optional<ResourceMetadata> KsaReader::get_metadata_by_key(const ResourceKey& key) const {
  auto entry = find_entry_in_namespace(key.ns, key.file_id);
  if (!entry) return std::nullopt;
  return ResourceMetadata{entry->file_id, entry->size, entry->is_pruned()};
}

bool KsaReader::has_namespace(std::string_view label) const {
  auto ns = ResourceNamespace::from_label(label);
  if (!ns) return false;
  const KsaNamespaceSpan* span = find_span(*ns);
  return span != nullptr && span->entry_count > 0;
}

std::vector<ResourceEntry> KsaReader::list_entries() const {
  // Listed under the span's label, as lookups see them; the index is read in large chunks.
  constexpr std::uint32_t CHUNK = 4096;
  std::vector<ResourceEntry> out;
  out.reserve(header_.entry_count);
  Bytes raw;
  for (const auto& span : spans_) {
    const std::string label(span.namespace_.as_str());
    for (std::uint32_t done = 0; done < span.entry_count;) {
      const std::uint32_t n = std::min(CHUNK, span.entry_count - done);
      raw.resize(std::size_t{n} * KsaEntry::SIZE);
      const std::uint64_t at = header_.index_offset + std::uint64_t{KsaEntry::SIZE} * (span.start_index + done);
      if (!read_at(raw, at)) return out;
      bin::Reader cur(raw);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto e = bin::read<KsaEntry>(cur);
        if (!e) return out;
        out.push_back(ResourceEntry{label, ResourceMetadata{e->file_id, e->size, e->is_pruned()}});
      }
      done += n;
    }
  }
  return out;
}

std::vector<std::string> KsaReader::namespaces() const {
  std::vector<std::string> out;
  for (const auto& s : spans_) {
    if (s.entry_count > 0) out.emplace_back(s.namespace_.as_str());
  }
  return out;
}

}  // namespace kestrine_dat
