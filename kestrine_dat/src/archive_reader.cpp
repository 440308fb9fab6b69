// KsaReader: opening checks, lookups through the sparse index (or a plain binary search over
// single index records), content reads with range checks and bounded zstd decompression.
#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <bit>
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

// A namespace of n records keeps the keys of the first levels of its binary search: as many
// levels as leave at least this many records below each last-level key, so the keys number
// fewer than n / SPARSE_STRIDE (4 bytes and a bit for every 40 records of 60 bytes, under
// 1/580 of the index) and the slice left after them holds fewer than 2 * SPARSE_STRIDE (one
// read of under 5 KiB, most often about 2.4 KiB).
constexpr std::uint32_t SPARSE_STRIDE = 40;
constexpr std::uint32_t MAX_SLICE = 2 * SPARSE_STRIDE;

std::uint32_t sparse_depth(std::uint32_t count) {
  const std::uint32_t q = count / SPARSE_STRIDE;
  return q < 2 ? 0 : static_cast<std::uint32_t>(std::bit_width(q) - 1);
}

// A record's file id inside raw index bytes.
std::uint32_t raw_file_id(const std::uint8_t* record) {
  std::uint32_t id = 0;
  std::memcpy(&id, record + 32, sizeof id);
  return id;  // the format is little-endian, as is every host this builds for
}

Result<KsaEntry> parse_entry(std::span<const std::uint8_t> raw) {
  auto entry = bin::unpack<KsaEntry>(raw);
  if (!entry) return std::unexpected(DatError(entry.error()));
  return *entry;
}

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

Result<Bytes> size_mismatch(std::uint32_t file_id, std::uint32_t size, std::uint64_t produced) {
  return corruption(
      fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", file_id, size, produced));
}

// Decompresses into a buffer of capacity `size`: DecompressionFailed when the bytes are not
// complete zstd frames or produce more than `size` bytes, Corruption when they produce fewer.
// No stored bytes at all are zero frames, which produce nothing.
Result<Bytes> decompress_entry(ZSTD_DCtx* dctx, std::span<const std::uint8_t> stored, std::uint32_t size,
                               std::uint32_t file_id) {
  const auto failed = [&](std::size_t code = 0) {
    std::string cause;
    if (code != 0 && ZSTD_isError(code) && ZSTD_getErrorCode(code) == ZSTD_error_checksum_wrong) {
      cause = "the content checksum does not match: the stored bytes have changed";
    }
    return std::unexpected(DatError(DatError::DecompressionFailed{file_id, std::move(cause)}));
  };
  if (stored.empty()) return size == 0 ? Result<Bytes>(Bytes{}) : size_mismatch(file_id, size, 0);
  if (dctx == nullptr) return failed();
  // One byte beyond `size` tells "more than size" from "exactly size".
  const std::uint64_t limit = std::uint64_t{size} + 1;
  std::uint64_t capacity =
      std::min<std::uint64_t>(limit, std::max<std::uint64_t>(FIRST_BUFFER_FLOOR, stored.size() * FIRST_BUFFER_RATIO));
  Bytes out(static_cast<std::size_t>(capacity));
  std::size_t produced = 0;
  if (capacity == limit) {
    // The whole content fits the first buffer: one call.
    const std::size_t r = ZSTD_decompressDCtx(dctx, out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(r) || r > size) return failed(r);
    produced = r;
  } else {
    // Streamed, growing the buffer as output appears. The cap is reserved exactly once, so
    // growth never reallocates past size + 1 and pages are touched only as they fill.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), produced};
      const std::size_t before_in = in.pos;
      const std::size_t r = ZSTD_decompressStream(dctx, &o, &in);
      if (ZSTD_isError(r)) return failed(r);
      const bool progressed = o.pos != produced || in.pos != before_in;
      produced = o.pos;
      if (produced > size) return failed();
      if (r == 0 && in.pos == in.size) break;  // every frame complete
      if (produced == out.size()) {
        if (out.capacity() < limit) out.reserve(static_cast<std::size_t>(limit));
        capacity = std::min<std::uint64_t>(limit, capacity * 4);
        out.resize(static_cast<std::size_t>(capacity));
        continue;
      }
      // Input used up inside a frame, or no way forward: the frame is cut or damaged.
      if (in.pos == in.size || !progressed) return failed();
    }
  }
  if (produced != size) return size_mismatch(file_id, size, produced);
  out.resize(produced);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader state beside the validated header.

// The sparse index: per span, the file ids of the first sparse_depth levels of its binary
// search in breadth-first order (node i covers a range whose middle record is its key;
// children 2i+1 and 2i+2 cover the halves below and above). A key is read from the index the
// first time a lookup needs it and published with a release store of its bit, so threads
// may fill it concurrently: every thread writes the same value.
struct KsaReader::SparseIndex {
  std::vector<std::uint32_t> depth;  // per span
  std::vector<std::size_t> base;     // per span: its first node in `keys`
  std::unique_ptr<std::atomic<std::uint32_t>[]> keys;
  std::unique_ptr<std::atomic<std::uint64_t>[]> known;  // one bit per key
  std::size_t node_count = 0;

  explicit SparseIndex(const std::vector<KsaNamespaceSpan>& spans) {
    for (const auto& s : spans) {
      depth.push_back(sparse_depth(s.entry_count));
      base.push_back(node_count);
      node_count += (std::size_t{1} << depth.back()) - 1;
    }
    keys = std::make_unique<std::atomic<std::uint32_t>[]>(std::max<std::size_t>(node_count, 1));
    known = std::make_unique<std::atomic<std::uint64_t>[]>(node_count / 64 + 1);
  }
  [[nodiscard]] std::optional<std::uint32_t> key(std::size_t node) const {
    if ((known[node / 64].load(std::memory_order_acquire) >> (node % 64) & 1) == 0) return std::nullopt;
    return keys[node].load(std::memory_order_relaxed);
  }
  void learn(std::size_t node, std::uint32_t id) {
    keys[node].store(id, std::memory_order_relaxed);
    known[node / 64].fetch_or(std::uint64_t{1} << (node % 64), std::memory_order_release);
  }
};

// Decompression contexts kept for reuse: a read takes one from a slot (or makes one) and
// puts it back into a free slot (or frees it). Lock-free, so reads from many threads never
// wait on each other.
struct KsaReader::DecoderPool {
  static constexpr std::size_t SLOTS = 8;
  std::array<std::atomic<ZSTD_DCtx*>, SLOTS> slots{};

  DCtxPtr take() {
    for (auto& s : slots) {
      if (ZSTD_DCtx* d = s.exchange(nullptr, std::memory_order_acquire)) return DCtxPtr(d);
    }
    return DCtxPtr(ZSTD_createDCtx());
  }
  void give(DCtxPtr d) {
    for (auto& s : slots) {
      ZSTD_DCtx* expected = nullptr;
      if (s.compare_exchange_strong(expected, d.get(), std::memory_order_release, std::memory_order_relaxed)) {
        (void)d.release();
        return;
      }
    }
  }
  ~DecoderPool() {
    for (auto& s : slots) ZSTD_freeDCtx(s.exchange(nullptr));
  }
};

KsaReader::KsaReader() : decoders_(std::make_unique<DecoderPool>()) {}
KsaReader::KsaReader(KsaReader&&) noexcept = default;
KsaReader& KsaReader::operator=(KsaReader&&) noexcept = default;
KsaReader::~KsaReader() = default;

std::size_t KsaReader::sparse_index_bytes() const {
  if (!sparse_) return 0;
  return sparse_->node_count * sizeof(std::uint32_t) + (sparse_->node_count / 64 + 1) * sizeof(std::uint64_t);
}

// ---------------------------------------------------------------------------------------
// Opening.

Result<KsaReader> KsaReader::open(const std::filesystem::path& path, KsaReaderOptions options) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  return validate(std::move(*file), std::move(options));
}

Result<KsaReader> KsaReader::from_bytes(Bytes data, KsaReaderOptions options) {
  return validate(std::move(data), std::move(options));
}

Result<std::shared_ptr<KsaReader>> KsaReader::open_shared(const std::filesystem::path& path,
                                                          KsaReaderOptions options) {
  auto r = open(path, std::move(options));
  if (!r) return std::unexpected(r.error());
  return std::make_shared<KsaReader>(std::move(*r));
}

Result<void> KsaReader::read_at(std::span<std::uint8_t> buf, std::uint64_t offset) const {
  auto r = std::visit([&](const auto& src) { return FileExtPolyfill::read_exact_at_compat(src, buf, offset); },
                      source_);
  if (!r) return std::unexpected(DatError(r.error()));
  return {};
}

Result<KsaReader> KsaReader::validate(ByteSource source, KsaReaderOptions options) {
  KsaReader r;
  r.source_ = std::move(source);
  r.options_ = std::move(options);

  std::array<std::uint8_t, KsaHeader::SIZE> raw{};
  if (auto e = r.read_at(raw, 0); !e) return std::unexpected(e.error());
  auto header = bin::unpack<KsaHeader>(raw);
  if (!header) return std::unexpected(DatError(header.error()));
  r.header_ = *header;
  const KsaHeader& h = r.header_;

  if (h.magic != KsaHeader::MAGIC) return std::unexpected(DatError(DatError::InvalidMagic{"KSA"}));
  if (h.version != KsaHeader::VERSION) return std::unexpected(DatError(DatError::UnsupportedVersion{h.version}));

  auto len = byte_source_size(r.source_);
  if (!len) return std::unexpected(std::move(len.error()));
  r.file_len_ = *len;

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
  if (r.options_.sparse_index) {
    r.sparse_ = std::make_unique<SparseIndex>(r.spans_);
    if (r.options_.build_index_at_open) {
      // Reads each key's record once; a failure here is left for the lookups to report.
      for (std::size_t s = 0; s < r.spans_.size(); ++s) {
        const auto& span = r.spans_[s];
        const std::size_t nodes = (std::size_t{1} << r.sparse_->depth[s]) - 1;
        // Walk the nodes breadth first, carrying each node's range.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(nodes);
        if (nodes > 0) ranges[0] = {span.start_index, std::uint64_t{span.start_index} + span.entry_count};
        for (std::size_t i = 0; i < nodes; ++i) {
          const auto [lo, hi] = ranges[i];
          const std::uint64_t mid = lo + (hi - lo) / 2;
          auto entry = r.entry_at(static_cast<std::uint32_t>(mid));
          if (!entry) break;
          r.sparse_->learn(r.sparse_->base[s] + i, entry->file_id);
          if (2 * i + 2 < nodes) {
            ranges[2 * i + 1] = {lo, mid};
            ranges[2 * i + 2] = {mid + 1, hi};
          }
        }
      }
    }
  }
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
  return parse_entry(raw);
}

Result<KsaEntry> KsaReader::binary_search(const KsaNamespaceSpan& span, std::uint32_t file_id,
                                          KsaLookupStats* stats) const {
  // Only file ids are compared inside a span; the open checks keep it within the index.
  std::uint64_t lo = span.start_index;
  std::uint64_t hi = lo + span.entry_count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto entry = entry_at(static_cast<std::uint32_t>(mid));
    if (stats != nullptr) ++stats->index_records_read, ++stats->index_reads;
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

// The same probes as binary_search, in the same order: the first levels compare keys held in
// memory (read from the index the first time), the rest compare the records of one slice read
// at once. So both give the same answer whether or not the index is sorted.
Result<KsaEntry> KsaReader::sparse_search(std::size_t span_index, std::uint32_t file_id,
                                          KsaLookupStats* stats) const {
  const KsaNamespaceSpan& span = spans_[span_index];
  const std::uint32_t depth = sparse_->depth[span_index];
  const std::size_t base = sparse_->base[span_index];
  std::uint64_t lo = span.start_index;
  std::uint64_t hi = lo + span.entry_count;
  std::size_t node = 0;
  for (std::uint32_t level = 0; level < depth && lo < hi; ++level) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    std::optional<std::uint32_t> key = sparse_->key(base + node);
    if (!key || *key == file_id) {
      auto entry = entry_at(static_cast<std::uint32_t>(mid));
      if (stats != nullptr) ++stats->index_records_read, ++stats->index_reads;
      if (!entry) return entry;
      if (!key) sparse_->learn(base + node, entry->file_id);
      // A record that no longer holds its key means the file changed under the reader:
      // answer from the records as they are now.
      if (key && entry->file_id != *key) return binary_search(span, file_id, stats);
      key = entry->file_id;
      if (*key == file_id) return entry;
    }
    if (*key > file_id) {
      hi = mid;
      node = 2 * node + 1;
    } else {
      lo = mid + 1;
      node = 2 * node + 2;
    }
  }
  if (lo >= hi) return not_found(file_id);
  const std::uint64_t count = hi - lo;
  if (count > MAX_SLICE) return binary_search(KsaNamespaceSpan{span.namespace_, static_cast<std::uint32_t>(lo),
                                                                static_cast<std::uint32_t>(count)},
                                              file_id, stats);
  std::array<std::uint8_t, std::size_t{MAX_SLICE} * KsaEntry::SIZE> raw;
  const std::span<std::uint8_t> slice(raw.data(), static_cast<std::size_t>(count) * KsaEntry::SIZE);
  if (auto e = read_at(slice, header_.index_offset + std::uint64_t{KsaEntry::SIZE} * lo); !e) {
    return std::unexpected(e.error());
  }
  if (stats != nullptr) stats->index_records_read += static_cast<std::uint32_t>(count), ++stats->index_reads;
  std::size_t a = 0;
  std::size_t b = static_cast<std::size_t>(count);
  while (a < b) {
    const std::size_t mid = a + (b - a) / 2;
    const std::uint8_t* record = slice.data() + mid * KsaEntry::SIZE;
    const std::uint32_t id = raw_file_id(record);
    if (id == file_id) return parse_entry({record, KsaEntry::SIZE});
    if (id > file_id) {
      b = mid;
    } else {
      a = mid + 1;
    }
  }
  return not_found(file_id);
}

Result<KsaEntry> KsaReader::find_entry(std::string_view label, std::uint32_t file_id, KsaLookupStats* stats) const {
  auto ns = ResourceNamespace::from_label(label);
  if (!ns) return std::unexpected(ns.error());
  const KsaNamespaceSpan* span = find_span(*ns);
  if (span == nullptr) return not_found(file_id);
  if (sparse_) return sparse_search(static_cast<std::size_t>(span - spans_.data()), file_id, stats);
  return binary_search(*span, file_id, stats);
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
  const std::uint64_t content_size = entry.is_compressed() ? entry.size : entry.comp_size;
  if (options_.max_entry_size && content_size > *options_.max_entry_size) {
    return std::unexpected(DatError(DatError::Other{
        fmt::format("entry 0x{:08X} holds {} bytes, more than the {} bytes allowed for one entry", entry.file_id,
                    content_size, *options_.max_entry_size)}));
  }
  auto stored = read_stored(entry);
  if (!stored || !entry.is_compressed()) return stored;
  if (!decoders_) return decompress_entry(DCtxPtr(ZSTD_createDCtx()).get(), *stored, entry.size, entry.file_id);
  DCtxPtr dctx = decoders_->take();
  auto content = decompress_entry(dctx.get(), *stored, entry.size, entry.file_id);
  if (dctx) decoders_->give(std::move(dctx));
  return content;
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
