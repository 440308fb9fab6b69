// Retail DAT databases: a header at 0x140, a B-tree directory, files stored as chains of
// fixed-size blocks. Read-only, positional reads only, safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/utils.hpp"

namespace kestrine_dat {

using kestrine_common::bin::field;

struct DatHeader {
  static constexpr std::uint64_t OFFSET = 0x140;
  static constexpr std::size_t SIZE = 80;
  // Values of `dataset` that name the two retail databases.
  static constexpr std::uint32_t DATASET_PORTAL = 1;
  static constexpr std::uint32_t DATASET_CELL = 2;

  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};
  std::uint32_t version_minor = 0;

  // "eor/portal" for dataset 1, "eor/cell" for dataset 2, nothing otherwise.
  [[nodiscard]] std::optional<std::string_view> retail_namespace() const;

  static constexpr std::string_view record_name = "DatHeader";
  static constexpr auto fields() {
    using H = DatHeader;
    return std::tuple{field("magic", &H::magic),
                      field("block_size", &H::block_size),
                      field("file_size", &H::file_size),
                      field("dataset", &H::dataset),
                      field("subset", &H::subset),
                      field("free_head", &H::free_head),
                      field("free_tail", &H::free_tail),
                      field("free_count", &H::free_count),
                      field("root_offset", &H::root_offset),
                      field("new_lru", &H::new_lru),
                      field("old_lru", &H::old_lru),
                      field("use_lru", &H::use_lru),
                      field("master_map_id", &H::master_map_id),
                      field("engine_version", &H::engine_version),
                      field("game_version", &H::game_version),
                      field("version_string", &H::version_string),
                      field("version_minor", &H::version_minor)};
  }
};

struct DatFileEntry {
  static constexpr std::uint32_t FLAG_COMPRESSED = 1;

  std::uint32_t bit_flags = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  [[nodiscard]] bool is_compressed() const { return (bit_flags & FLAG_COMPRESSED) != 0; }

  static constexpr std::string_view record_name = "DatFileEntry";
  static constexpr auto fields() {
    using E = DatFileEntry;
    return std::tuple{field("bit_flags", &E::bit_flags), field("id", &E::id),
                      field("offset", &E::offset),       field("size", &E::size),
                      field("timestamp", &E::timestamp), field("version", &E::version)};
  }
  friend bool operator==(const DatFileEntry&, const DatFileEntry&) = default;
};

// One directory node: 1716 bytes of payload.
struct DatDirectoryNode {
  static constexpr std::size_t BRANCHES = 62;
  static constexpr std::size_t MAX_ENTRIES = 61;
  static constexpr std::size_t SIZE = 1716;

  std::array<std::uint32_t, BRANCHES> branches{};
  std::uint32_t entry_count = 0;
  std::vector<DatFileEntry> entries;

  [[nodiscard]] bool is_leaf() const { return branches[0] == 0; }

  static constexpr std::string_view record_name = "DatDirectoryNode";
  // Written as exactly SIZE bytes (unused entry slots are zero). A count above 61 runs past the
  // node's payload and fails on the entry that ran out.
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using N = DatDirectoryNode;
    return std::tuple{field("branches", &N::branches), count_of("entry_count", &N::entry_count, &N::entries),
                      list_by("entries", &N::entries, &N::entry_count), pad_to(SIZE)};
  }
  // More than MAX_ENTRIES entries do not fit a node.
  [[nodiscard]] BinResult<void> check_write(const Writer& w) const;
};

class DatDatabase;

// Tuning of a whole-database read.
struct DatBulkOptions {
  // Bytes read from the file at a time.
  std::size_t window_bytes = std::size_t{4} << 20;
  // Bytes held in memory at once: a database no larger than this is read into memory once,
  // front to back; a larger one is read in rounds of files whose stored sizes add up to at
  // most this (a larger file gets a round of its own), so a database larger than memory can
  // be read whole.
  std::size_t round_bytes = std::size_t{512} << 20;
};

// What a whole-database read has cost so far.
struct DatBulkStats {
  std::uint64_t bytes_read = 0;  // bytes read from the file (or the array in memory)
  std::uint64_t read_calls = 0;  // positional reads
  std::uint64_t rounds = 0;
};

// One file of a whole-database read.
struct DatBulkFile {
  std::uint32_t id = 0;
  // What get_file(id) answers, except that a file whose stored bytes overlap those of a file
  // delivered earlier by the same read (other than an exact copy of its entry's offset and
  // size, which shares the bytes) fails with Corruption. The bytes stay valid until the next
  // call of next().
  Result<std::span<const std::uint8_t>> data = std::span<const std::uint8_t>{};
};

// Reads many files of a database in one pass: the file is read in large sequential pieces
// and block chains are followed in memory, each block at most once. Files come out in the
// order they were asked for. Reads through the database, which must outlive it and stay put.
class DatBulkReader {
 public:
  DatBulkReader(DatBulkReader&&) noexcept;
  DatBulkReader& operator=(DatBulkReader&&) noexcept;
  ~DatBulkReader();

  // The next file, or nothing when every file asked for has been delivered.
  std::optional<DatBulkFile> next();
  [[nodiscard]] const DatBulkStats& stats() const;

  // Range-for support: `for (const DatBulkFile& f : db.read_all_files())`.
  struct Sentinel {};
  class Cursor {
   public:
    using value_type = DatBulkFile;
    using difference_type = std::ptrdiff_t;
    explicit Cursor(DatBulkReader* r) : r_(r) { current_ = r_->next(); }
    const DatBulkFile& operator*() const { return *current_; }
    Cursor& operator++() {
      current_ = r_->next();
      return *this;
    }
    void operator++(int) { current_ = r_->next(); }
    friend bool operator==(const Cursor& c, Sentinel) { return !c.current_.has_value(); }

   private:
    DatBulkReader* r_;
    std::optional<DatBulkFile> current_;
  };
  Cursor begin() { return Cursor(this); }
  Sentinel end() { return {}; }

 private:
  friend class DatDatabase;
  struct State;
  explicit DatBulkReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class DatDatabase final : public ResourceSource {
 public:
  // Opens and reads the whole directory.
  static Result<DatDatabase> open(const std::filesystem::path& path);
  static Result<std::shared_ptr<DatDatabase>> open_shared(const std::filesystem::path& path);
  // A database held in memory; answers exactly as the same bytes opened from a file.
  static Result<DatDatabase> from_bytes(Bytes data);

  DatDatabase(DatDatabase&&) noexcept = default;
  DatDatabase& operator=(DatDatabase&&) noexcept = default;

  [[nodiscard]] const DatHeader& header() const { return header_; }
  // Every file of the database by id, complete after opening.
  std::unordered_map<std::uint32_t, DatFileEntry> files;

  // The file's bytes, LRS-decompressed when its entry says so.
  [[nodiscard]] Result<Bytes> get_file(std::uint32_t id) const;
  // Exactly `size` stored bytes from the block chain at `offset`.
  [[nodiscard]] Result<Bytes> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  [[nodiscard]] std::uint64_t file_length() const { return file_length_; }

  // Whole-database reads (see DatBulkReader): the given files in the given order (an id
  // may repeat), or every file in ascending id order.
  [[nodiscard]] DatBulkReader read_files(std::vector<std::uint32_t> ids, DatBulkOptions options = {}) const;
  [[nodiscard]] DatBulkReader read_all_files(DatBulkOptions options = {}) const;
  // Every file in ascending id order; stops at the first failure `visit` returns and
  // returns it. Read failures of single files go to `visit`.
  Result<void> for_each_file(const std::function<Result<void>(const DatBulkFile&)>& visit,
                             DatBulkOptions options = {}) const;

  // The namespace the database serves: its header's, or one set by the caller (for a header
  // that names none, the portal namespace).
  [[nodiscard]] std::string_view label() const { return label_; }
  void set_label(std::string label) { label_ = std::move(label); }

  Result<Bytes> get_file_by_key(const ResourceKey& key) const override;
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override;
  bool has_namespace(std::string_view ns) const override { return ns == label_; }
  std::vector<ResourceEntry> list_entries() const override;

 private:
  friend class DatBulkReader;
  using ByteSource = kestrine_dat::ByteSource;
  DatDatabase() = default;
  static Result<DatDatabase> load(ByteSource source);
  Result<void> read_directory(std::uint32_t root);

  ByteSource source_;
  std::uint64_t file_length_ = 0;
  DatHeader header_;
  std::string label_;
};

}  // namespace kestrine_dat
