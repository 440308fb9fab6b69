// KSA archives: one file holding many entries addressed by (namespace, file id), each stored
// as is or as a zstd frame, optionally marked pruned.
//
// Layout (little-endian): a 24-byte KsaHeader, the stored bytes of every entry, the namespace
// metadata (u32 count, then 40-byte KsaNamespaceIndexEntry records) and the index
// (`entry_count` 60-byte KsaEntry records sorted by namespace bytes then file id).
//
// KsaReader keeps the header, the namespace spans and a sparse index in memory: the file ids
// at the upper levels of each namespace's binary search, filled as lookups read them (or all
// at open). A lookup replays the binary search over those keys in memory, reads the remaining
// slice of at most 80 index records at once and then the entry's bytes, so it answers exactly
// as a binary search over single records does, whatever the order of the index. Reads are
// positional and the sparse keys are atomics, so one reader may serve any number of threads.
// KsaStreamWriter streams entries to disk and keeps only their index records; KsaWriter
// collects entries in memory and writes them sorted. Every zstd frame the writers store
// carries its content checksum.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/utils.hpp"

namespace kestrine_dat {

struct KsaHeader {
  static constexpr std::size_t SIZE = 24;
  static constexpr std::array<std::uint8_t, 4> MAGIC{'K', 'S', 'A', 0};
  static constexpr std::uint32_t VERSION = 2;

  std::array<std::uint8_t, 4> magic = MAGIC;
  std::uint32_t version = VERSION;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;
  // Size of the namespace metadata, which ends where the index begins.
  std::uint32_t metadata_size = 0;

  static constexpr std::string_view record_name = "KsaHeader";
  static constexpr auto fields() {
    using H = KsaHeader;
    using kestrine_common::bin::field;
    return std::tuple{field("magic", &H::magic), field("version", &H::version),
                      field("entry_count", &H::entry_count), field("index_offset", &H::index_offset),
                      field("metadata_size", &H::metadata_size)};
  }
  friend bool operator==(const KsaHeader&, const KsaHeader&) = default;
};

// One index record.
struct KsaEntry {
  static constexpr std::size_t SIZE = 60;
  static constexpr std::uint8_t FLAG_COMPRESSED = 1;
  static constexpr std::uint8_t FLAG_PRUNED = 4;

  std::array<std::uint8_t, 32> namespace_{};  // zero-padded label
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;  // the writer's caller's content type code, kept as is
  std::uint64_t offset = 0;   // file offset of the stored bytes
  std::uint32_t size = 0;     // content length after decompression
  std::uint32_t comp_size = 0;  // stored length
  std::uint8_t flags = 0;
  std::uint8_t storage_id = 0;
  std::uint16_t reserved = 0;

  [[nodiscard]] bool is_compressed() const { return (flags & FLAG_COMPRESSED) != 0; }
  [[nodiscard]] bool is_pruned() const { return (flags & FLAG_PRUNED) != 0; }
  // The label as stored: the bytes before the first zero (not validated).
  [[nodiscard]] std::string_view namespace_label() const;

  static constexpr std::string_view record_name = "KsaEntry";
  static constexpr auto fields() {
    using E = KsaEntry;
    using kestrine_common::bin::field;
    return std::tuple{field("namespace", &E::namespace_), field("file_id", &E::file_id),
                      field("type_id", &E::type_id),      field("offset", &E::offset),
                      field("size", &E::size),            field("comp_size", &E::comp_size),
                      field("flags", &E::flags),          field("storage_id", &E::storage_id),
                      field("reserved", &E::reserved)};
  }
  friend bool operator==(const KsaEntry&, const KsaEntry&) = default;
};

// One record of the namespace metadata.
struct KsaNamespaceIndexEntry {
  static constexpr std::size_t SIZE = 40;

  std::array<std::uint8_t, 32> namespace_{};
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;

  static constexpr std::string_view record_name = "KsaNamespaceIndexEntry";
  static constexpr auto fields() {
    using N = KsaNamespaceIndexEntry;
    using kestrine_common::bin::field;
    return std::tuple{field("namespace", &N::namespace_), field("start_index", &N::start_index),
                      field("entry_count", &N::entry_count)};
  }
  friend bool operator==(const KsaNamespaceIndexEntry&, const KsaNamespaceIndexEntry&) = default;
};

// A validated namespace and the run of index records it owns.
struct KsaNamespaceSpan {
  ResourceNamespace namespace_;
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;
  friend bool operator==(const KsaNamespaceSpan&, const KsaNamespaceSpan&) = default;
};

// What one lookup cost: how many index records it read, in how many reads.
struct KsaLookupStats {
  std::uint32_t index_records_read = 0;
  std::uint32_t index_reads = 0;
};

struct KsaReaderOptions {
  // Look entries up through the sparse in-memory index (same answers as the plain binary
  // search over single records, which `false` selects).
  bool sparse_index = true;
  // Read every sparse key when the archive opens instead of as lookups first need them.
  bool build_index_at_open = false;
  // The largest content one entry may have; a larger one is refused before anything is
  // read or allocated for it. Without it the recorded size (at most 4 GiB) is trusted.
  std::optional<std::uint64_t> max_entry_size = std::nullopt;
};

class KsaReader;

// Every index record in index order. Each step reads one record and yields it or the read
// failure; the position advances either way.
class KsaEntryIterator {
 public:
  explicit KsaEntryIterator(const KsaReader& reader) : reader_(&reader) {}
  std::optional<Result<KsaEntry>> next();

  // Range-for support: `for (const Result<KsaEntry>& e : reader.entries())`.
  struct Sentinel {};
  class Cursor {
   public:
    using value_type = Result<KsaEntry>;
    using difference_type = std::ptrdiff_t;
    explicit Cursor(KsaEntryIterator* it) : it_(it) { advance(); }
    const Result<KsaEntry>& operator*() const { return *current_; }
    Cursor& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const Cursor& c, Sentinel) { return !c.current_.has_value(); }

   private:
    void advance() { current_ = it_->next(); }
    KsaEntryIterator* it_;
    std::optional<Result<KsaEntry>> current_;
  };
  Cursor begin() { return Cursor(this); }
  Sentinel end() { return {}; }

 private:
  const KsaReader* reader_;
  std::uint32_t position_ = 0;
};

class KsaReader final : public ResourceSource {
 public:
  // Opens a file read-only and validates it; PathError when it cannot be opened.
  static Result<KsaReader> open(const std::filesystem::path& path, KsaReaderOptions options = {});
  // Validates an archive held in memory; accepts and rejects exactly what `open` does.
  static Result<KsaReader> from_bytes(Bytes data, KsaReaderOptions options = {});
  static Result<std::shared_ptr<KsaReader>> open_shared(const std::filesystem::path& path,
                                                        KsaReaderOptions options = {});

  KsaReader(KsaReader&&) noexcept;
  KsaReader& operator=(KsaReader&&) noexcept;
  ~KsaReader() override;

  [[nodiscard]] const KsaHeader& header() const { return header_; }
  [[nodiscard]] std::uint64_t file_len() const { return file_len_; }
  [[nodiscard]] const std::vector<KsaNamespaceSpan>& namespace_spans() const { return spans_; }
  [[nodiscard]] const KsaReaderOptions& options() const { return options_; }
  // Bytes the sparse index takes when every key is known.
  [[nodiscard]] std::size_t sparse_index_bytes() const;

  // The index record of (label, id), or NotFound with the id.
  [[nodiscard]] Result<KsaEntry> find_entry_in_namespace(std::string_view label, std::uint32_t file_id) const;
  // The same, counting the index records the search read into `stats`.
  [[nodiscard]] Result<KsaEntry> find_entry_in_namespace(std::string_view label, std::uint32_t file_id,
                                                         KsaLookupStats& stats) const;
  // The content of (label, id), decompressed when stored compressed.
  [[nodiscard]] Result<Bytes> get_file_in_namespace(std::string_view label, std::uint32_t file_id) const;
  // The content of an index record obtained from this reader (lookup or iteration). An
  // entry larger than the options' max_entry_size is refused with Other.
  [[nodiscard]] Result<Bytes> read_entry(const KsaEntry& entry) const;
  // The stored bytes of an index record as they are in the archive (a zstd frame when
  // compressed), after the same range checks as read_entry.
  [[nodiscard]] Result<Bytes> read_stored(const KsaEntry& entry) const;
  // The index record at a position (0 to entry_count - 1).
  [[nodiscard]] Result<KsaEntry> entry_at(std::uint32_t position) const;
  [[nodiscard]] KsaEntryIterator entries() const { return KsaEntryIterator(*this); }

  // ResourceSource.
  Result<Bytes> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  bool has_namespace(std::string_view label) const override;
  std::vector<ResourceEntry> list_entries() const override;
  std::vector<std::string> namespaces() const override;

 private:
  using ByteSource = kestrine_dat::ByteSource;
  struct SparseIndex;
  struct DecoderPool;
  KsaReader();
  static Result<KsaReader> validate(ByteSource source, KsaReaderOptions options);
  Result<void> read_namespace_spans(std::uint64_t metadata_offset);
  [[nodiscard]] Result<void> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) const;
  [[nodiscard]] Result<KsaEntry> find_entry(std::string_view label, std::uint32_t file_id,
                                            KsaLookupStats* stats) const;
  [[nodiscard]] Result<KsaEntry> binary_search(const KsaNamespaceSpan& span, std::uint32_t file_id,
                                               KsaLookupStats* stats) const;
  [[nodiscard]] Result<KsaEntry> sparse_search(std::size_t span_index, std::uint32_t file_id,
                                               KsaLookupStats* stats) const;
  [[nodiscard]] const KsaNamespaceSpan* find_span(const ResourceNamespace& ns) const;

  ByteSource source_;
  KsaHeader header_;
  std::uint64_t file_len_ = 0;
  std::vector<KsaNamespaceSpan> spans_;
  KsaReaderOptions options_;
  std::unique_ptr<SparseIndex> sparse_;
  std::unique_ptr<DecoderPool> decoders_;
};

// Where the writers' one warning (an entry that could not be compressed) goes. Without a
// sink it goes to the spdlog logger named "kestrine_dat::archive" when the application has
// registered one, else to standard error.
using KsaWarningSink = std::function<void(std::string_view message)>;
inline constexpr std::string_view KSA_LOG_TARGET = "kestrine_dat::archive";

struct KsaWriterOptions {
  // zstd level 3, kept only when strictly smaller than the content.
  bool compress = true;
  KsaWarningSink warning_sink;
};

// The largest entry count whose index (60 bytes a record) fits in 32 bits.
inline constexpr std::uint32_t KSA_MAX_ENTRIES = 71'582'788;

// An entry's bytes as the writers store them, prepared apart from a writer (on another
// thread, for instance) and handed to KsaStreamWriter::write_prepared.
struct KsaPreparedEntry {
  Bytes stored;             // a zstd frame when compressed, else the content itself
  std::uint64_t size = 0;   // content length
  bool compressed = false;
  std::string compression_error;  // why compression failed, when it did (stored as is then)
};

// One zstd context and output buffer, reused for entry after entry: level 3 with the content
// checksum in every frame, the form both writers store. One per thread.
class KsaEntryCompressor {
 public:
  KsaEntryCompressor();
  KsaEntryCompressor(KsaEntryCompressor&&) noexcept;
  KsaEntryCompressor& operator=(KsaEntryCompressor&&) noexcept;
  ~KsaEntryCompressor();

  // The frame of `content`, valid until the next call, or zstd's error text.
  std::expected<std::span<const std::uint8_t>, std::string> compress(std::span<const std::uint8_t> content);
  // What a writer stores for `content`: the frame when it is strictly shorter, else the
  // content itself (moved, not copied).
  KsaPreparedEntry prepare(Bytes content, bool compress = true);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Streams entries to a file; only index records stay in memory. Dropping the writer before
// `finish` leaves the placeholder header, which readers refuse.
class KsaStreamWriter {
 public:
  // Creates or truncates the file and writes a placeholder header. Failure is Io.
  static Result<KsaStreamWriter> create(const std::filesystem::path& path, KsaWriterOptions options = {});

  KsaStreamWriter(KsaStreamWriter&& o) noexcept;
  KsaStreamWriter& operator=(KsaStreamWriter&& o) noexcept;
  KsaStreamWriter(const KsaStreamWriter&) = delete;
  KsaStreamWriter& operator=(const KsaStreamWriter&) = delete;
  ~KsaStreamWriter();

  void set_compression(bool on) { options_.compress = on; }
  [[nodiscard]] bool compression() const { return options_.compress; }
  [[nodiscard]] std::size_t entry_count() const { return records_.size(); }

  // Appends one entry. InvalidNamespace for a bad label, Other for content over 4 GiB or an
  // archive already holding KSA_MAX_ENTRIES entries, DuplicateNamespacedId for a pair
  // written before; in each of these cases nothing is written.
  Result<void> write_entry(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                           std::span<const std::uint8_t> content, bool pruned = false);
  // Appends an entry prepared by a KsaEntryCompressor (its compression decided there, its
  // failure warned about here), with the same checks as write_entry. Other when the
  // prepared bytes do not describe an entry (plain bytes whose length is not the size).
  Result<void> write_prepared(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                              const KsaPreparedEntry& entry, bool pruned = false);
  // Sorts the index, writes the namespace metadata and the index, patches the header and
  // closes the file. The writer cannot be used afterwards.
  Result<void> finish();

 private:
  KsaStreamWriter() = default;
  void close_file();
  void warn(std::string_view message) const;
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  // Checks the entry and records its pair; the pair's key on success.
  Result<std::pair<ResourceNamespace, std::uint64_t>> admit(std::string_view label, std::uint32_t file_id,
                                                            std::uint64_t size);
  Result<void> append(const ResourceNamespace& ns, std::uint64_t pair, std::uint32_t file_id,
                      std::uint32_t type_id, std::span<const std::uint8_t> stored, std::uint64_t size,
                      std::uint8_t flags);

  int fd_ = -1;
  KsaWriterOptions options_;
  std::vector<KsaEntry> records_;
  // Pairs written so far, as (position in namespaces_) << 32 | file id.
  std::map<ResourceNamespace, std::uint32_t> namespaces_;
  std::unordered_set<std::uint64_t> written_;
  std::unique_ptr<KsaEntryCompressor> compressor_;
};

// Collects whole entries in memory and writes them sorted by (namespace bytes, id).
class KsaWriter {
 public:
  KsaWriter() = default;

  // Adds a complete entry; InvalidNamespace for a bad label, DuplicateNamespacedId for a
  // pair added before (the first content is kept).
  Result<void> add(std::string_view label, std::uint32_t file_id, std::uint32_t type_id, Bytes content);
  // Adds an entry marked pruned (a reduced copy of a record).
  Result<void> add_pruned(std::string_view label, std::uint32_t file_id, std::uint32_t type_id, Bytes content);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // Writes every entry through a KsaStreamWriter at path. On failure the partly written
  // file stays on disk.
  [[nodiscard]] Result<void> write(const std::filesystem::path& path, KsaWriterOptions options = {}) const;

 private:
  struct Stored {
    std::uint32_t type_id = 0;
    Bytes content;
    bool pruned = false;
  };
  Result<void> insert(std::string_view label, std::uint32_t file_id, std::uint32_t type_id, Bytes content,
                      bool pruned);
  std::map<std::pair<ResourceNamespace, std::uint32_t>, Stored> entries_;
};

}  // namespace kestrine_dat
