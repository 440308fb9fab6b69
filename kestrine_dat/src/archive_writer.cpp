// KsaStreamWriter and KsaWriter: entries streamed to disk, the sorted namespace metadata and
// index appended by finish, the header patched last.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <limits>

#include "kestrine_dat/archive.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {
// Builds an archive front to back through one file descriptor. create writes a placeholder header;
// write_entry and write_prepared then pass through admit, which refuses oversized or repeated
// entries, and append, which puts the bytes at the current position and keeps a record in memory.
// finish turns those records into the tables that make the bytes findable, so the archive is
// complete only once it succeeds. prepare compresses without touching a writer, and its result
// goes to write_prepared. KsaWriter collects entries in memory and replays them through a
// KsaStreamWriter in one call.
constexpr int COMPRESSION_LEVEL = 3;
constexpr std::size_t OUTPUT_BUFFER = 8 * 1024;

// Falls back to EIO when errno is 0, so a failure never carries the code for success.
DatError io_errno() { return DatError(IoError::from_errno(errno != 0 ? errno : EIO)); }
}  // namespace

// ---------------------------------------------------------------------------------------
// Compression.

struct KsaEntryCompressor::State {
  struct Free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  std::unique_ptr<ZSTD_CCtx, Free> cctx;
  std::string setup_error;  // why the context is unusable, when it is
  // Holds the last frame and is reused for the next; the spans compress returns point into it.
  Bytes buffer;

  State() : cctx(ZSTD_createCCtx()) {
    if (!cctx) {
      setup_error = "cannot allocate a compression context";
      return;
    }
    // Set once: ZSTD_compress2 keeps parameters from frame to frame. The content size is
    // in every frame header by default; the checksum lets any zstd decoder catch damage.
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, COMPRESSION_LEVEL}, {ZSTD_c_checksumFlag, 1}}) {
      const std::size_t r = ZSTD_CCtx_setParameter(cctx.get(), param, value);
      if (ZSTD_isError(r)) {
        setup_error = ZSTD_getErrorName(r);
        // A half-configured context is dropped, because compress tests only cctx to decide whether
        // it can run.
        cctx.reset();
        return;
      }
    }
  }
};

// State is defined only in this file, so the members that may destroy it have to be defined here
// too.
KsaEntryCompressor::KsaEntryCompressor() : state_(std::make_unique<State>()) {}
KsaEntryCompressor::KsaEntryCompressor(KsaEntryCompressor&&) noexcept = default;
KsaEntryCompressor& KsaEntryCompressor::operator=(KsaEntryCompressor&&) noexcept = default;
KsaEntryCompressor::~KsaEntryCompressor() = default;

// The returned span is a view of the shared buffer and holds only until the next call: write it
// out or copy it first. The frame may be longer than the content, so callers compare sizes before
// using it.
std::expected<std::span<const std::uint8_t>, std::string> KsaEntryCompressor::compress(
    std::span<const std::uint8_t> content) {
  State& s = *state_;
  if (!s.cctx) return std::unexpected(s.setup_error);
  const std::size_t bound = ZSTD_compressBound(content.size());
  if (s.buffer.size() < bound) s.buffer.resize(bound);  // grows only: no refill per entry
  const std::size_t n = ZSTD_compress2(s.cctx.get(), s.buffer.data(), bound, content.data(), content.size());
  if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
  return std::span<const std::uint8_t>(s.buffer.data(), n);
}

// Never reports failure itself: a compression error travels in the result, for write_prepared to
// warn about, and the raw bytes are kept. A frame wins only when strictly shorter: 100 bytes that
// compress to 80 are stored as 80, while a frame of 100 loses to the original. Empty content stays
// raw, since no frame is shorter than 0 bytes.
KsaPreparedEntry KsaEntryCompressor::prepare(Bytes content, bool compress) {
  KsaPreparedEntry out;
  out.size = content.size();
  if (compress) {
    auto frame = this->compress(content);
    if (!frame) {
      out.compression_error = std::move(frame.error());
    } else if (frame->size() < content.size()) {
      out.stored.assign(frame->begin(), frame->end());
      out.compressed = true;
      return out;
    }
  }
  out.stored = std::move(content);
  return out;
}

// ---------------------------------------------------------------------------------------
// Stream writer.

Result<KsaStreamWriter> KsaStreamWriter::create(const std::filesystem::path& path, KsaWriterOptions options) {
  KsaStreamWriter w;
  w.options_ = std::move(options);
  // An existing file is truncated at once, so its old content is gone even if a later step fails.
  w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd_ < 0) return std::unexpected(io_errno());
  w.compressor_ = std::make_unique<KsaEntryCompressor>();
  // Reserves the header's place; entry data starts right behind it. finish overwrites these bytes,
  // so both headers must pack to the same size.
  auto header = bin::pack(KsaHeader{KsaHeader::MAGIC, KsaHeader::VERSION, 0, 0, 0});
  if (!header) return std::unexpected(DatError(header.error()));
  if (auto r = w.write_all(*header); !r) return std::unexpected(r.error());  // closed by the destructor
  return w;
}

// The source is left with fd_ at -1, so only one object closes the descriptor, and a later write
// or finish on the source is refused.
KsaStreamWriter::KsaStreamWriter(KsaStreamWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      options_(std::move(o.options_)),
      records_(std::move(o.records_)),
      namespaces_(std::move(o.namespaces_)),
      written_(std::move(o.written_)),
      compressor_(std::move(o.compressor_)) {}

KsaStreamWriter& KsaStreamWriter::operator=(KsaStreamWriter&& o) noexcept {
  if (this != &o) {
    // Must come before fd_ is overwritten, or the target's own descriptor would leak.
    close_file();
    fd_ = std::exchange(o.fd_, -1);
    options_ = std::move(o.options_);
    records_ = std::move(o.records_);
    namespaces_ = std::move(o.namespaces_);
    written_ = std::move(o.written_);
    compressor_ = std::move(o.compressor_);
  }
  return *this;
}

KsaStreamWriter::~KsaStreamWriter() { close_file(); }

void KsaStreamWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Uses one channel per message: the caller's sink if set, else the registered logger, else stderr.
void KsaStreamWriter::warn(std::string_view message) const {
  if (options_.warning_sink) {
    options_.warning_sink(message);
  } else if (auto logger = spdlog::get(std::string(KSA_LOG_TARGET))) {
    logger->warn("{}", message);
  } else {
    fmt::print(stderr, "warning: {}: {}\n", KSA_LOG_TARGET, message);
  }
}

// The system may take fewer bytes than offered, so the loop goes on with the rest: if 3000 of 8000
// bytes are taken, the next call starts at byte 3000. On failure, part of the bytes may already be
// in the file.
Result<void> KsaStreamWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno());
    }
    // Treating zero as an error keeps the loop from spinning without progress.
    if (n == 0) return std::unexpected(DatError(IoError::from_errno(EIO)));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Claims the (namespace, id) pair before any byte is written and returns the key with which append
// can release it. A successful call must therefore be followed by append, or the pair stays taken
// without an entry.
Result<std::pair<ResourceNamespace, std::uint64_t>> KsaStreamWriter::admit(std::string_view label,
                                                                             std::uint32_t file_id,
                                                                             std::uint64_t size) {
  if (fd_ < 0) return std::unexpected(DatError(DatError::Other{"archive writer is already finished"}));
  auto ns = ResourceNamespace::from_label(label);
  if (!ns) return std::unexpected(ns.error());
  // Refused before anything is recorded or written: the index describes lengths in 32 bits
  // and the reader accepts at most KSA_MAX_ENTRIES records.
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DatError(DatError::Other{fmt::format(
        "entry {}:0x{:08X} of {} bytes exceeds the 4 GiB limit of an archive entry", label, file_id, size)}));
  }
  if (records_.size() >= KSA_MAX_ENTRIES) {
    return std::unexpected(
        DatError(DatError::Other{fmt::format("an archive holds at most {} entries", KSA_MAX_ENTRIES)}));
  }
  // Numbers namespaces 0, 1, 2 in order of first use. The number only builds the key below; finish
  // groups records by the namespace itself.
  const auto ns_index = namespaces_.try_emplace(*ns, static_cast<std::uint32_t>(namespaces_.size())).first->second;
  // The id fills the low 32 bits and the namespace number the high ones, so equal ids in different
  // namespaces stay apart: namespace 1 with id 0x10 gives 0x100000010.
  const std::uint64_t pair = std::uint64_t{ns_index} << 32 | file_id;
  if (!written_.insert(pair).second) {
    return std::unexpected(DatError(DatError::DuplicateNamespacedId{std::string(label), file_id}));
  }
  return std::pair{*ns, pair};
}

Result<void> KsaStreamWriter::append(const ResourceNamespace& ns, std::uint64_t pair, std::uint32_t file_id,
                                     std::uint32_t type_id, std::span<const std::uint8_t> stored,
                                     std::uint64_t size, std::uint8_t flags) {
  auto fail = [&](DatError e) -> Result<void> {
    written_.erase(pair);  // nothing describes it: the pair may be written again
    return std::unexpected(std::move(e));
  };
  // Asking the descriptor, not adding up sizes, keeps offsets right after an append that failed
  // halfway: its leftover bytes are stepped over and no record points to them.
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset < 0) return fail(io_errno());
  if (auto r = write_all(stored); !r) return fail(r.error());

  KsaEntry e;
  e.namespace_ = ns.bytes();
  e.file_id = file_id;
  e.type_id = type_id;
  e.offset = static_cast<std::uint64_t>(offset);
  // The narrowing loses nothing: admit refused larger sizes, and stored is never longer than the
  // content.
  e.size = static_cast<std::uint32_t>(size);
  e.comp_size = static_cast<std::uint32_t>(stored.size());
  e.flags = flags;
  records_.push_back(e);
  return {};
}

Result<void> KsaStreamWriter::write_entry(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                                          std::span<const std::uint8_t> content, bool pruned) {
  auto admitted = admit(label, file_id, content.size());
  if (!admitted) return std::unexpected(admitted.error());
  std::uint8_t flags = pruned ? KsaEntry::FLAG_PRUNED : 0;
  std::span<const std::uint8_t> stored = content;
  if (options_.compress) {
    auto compressed = compressor_->compress(content);
    if (!compressed) {
      // Not fatal: stored still refers to the raw content, which is written without the compressed
      // flag.
      warn(fmt::format("Compression failed for {}:0x{:08X}: {}", label, file_id, compressed.error()));
    } else if (compressed->size() < content.size()) {
      stored = *compressed;
      flags |= KsaEntry::FLAG_COMPRESSED;
    }
  }
  return append(admitted->first, admitted->second, file_id, type_id, stored, content.size(), flags);
}

Result<void> KsaStreamWriter::write_prepared(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                                             const KsaPreparedEntry& entry, bool pruned) {
  // Holds a caller's entry to the rule prepare follows: for 100 bytes of content, a frame of 80
  // passes and one of 100 is refused, while raw bytes must number exactly 100. Checked before
  // admit, so a refusal leaves the pair free.
  if (entry.compressed ? entry.stored.size() >= entry.size : entry.stored.size() != entry.size) {
    return std::unexpected(DatError(DatError::Other{fmt::format(
        "prepared entry {}:0x{:08X} stores {} bytes for {} bytes of content{}", label, file_id,
        entry.stored.size(), entry.size, entry.compressed ? " (a frame must be shorter)" : "")}));
  }
  auto admitted = admit(label, file_id, entry.size);
  if (!admitted) return std::unexpected(admitted.error());
  if (!entry.compression_error.empty()) {
    warn(fmt::format("Compression failed for {}:0x{:08X}: {}", label, file_id, entry.compression_error));
  }
  std::uint8_t flags = pruned ? KsaEntry::FLAG_PRUNED : 0;
  if (entry.compressed) flags |= KsaEntry::FLAG_COMPRESSED;
  return append(admitted->first, admitted->second, file_id, type_id, entry.stored, entry.size, flags);
}

Result<void> KsaStreamWriter::finish() {
  if (fd_ < 0) return std::unexpected(DatError(DatError::Other{"archive writer is already finished"}));
  // Brings each namespace's records together, ordered by id; the grouping below relies on it.
  std::sort(records_.begin(), records_.end(), [](const KsaEntry& a, const KsaEntry& b) {
    return std::tie(a.namespace_, a.file_id) < std::tie(b.namespace_, b.file_id);
  });
  std::vector<KsaNamespaceIndexEntry> spans;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // A change of namespace opens a new span at this record. Sorted records A, A, B give A
    // starting at 0 with 2 entries and B starting at 2 with 1.
    if (spans.empty() || spans.back().namespace_ != records_[i].namespace_) {
      spans.push_back(KsaNamespaceIndexEntry{records_[i].namespace_, static_cast<std::uint32_t>(i), 0});
    }
    ++spans.back().entry_count;
  }

  const off_t metadata_offset = ::lseek(fd_, 0, SEEK_CUR);
  if (metadata_offset < 0) return std::unexpected(io_errno());

  // Metadata and index go out through one buffer of OUTPUT_BUFFER bytes.
  bin::Writer out(OUTPUT_BUFFER + KsaEntry::SIZE);
  auto flush = [&]() -> Result<void> {
    auto r = write_all(out.bytes());
    out = bin::Writer(OUTPUT_BUFFER + KsaEntry::SIZE);
    return r;
  };
  auto put = [&](const auto& record) -> Result<void> {
    if (auto r = bin::write(out, record); !r) return std::unexpected(DatError(r.error()));
    // Tested after the record is added, so the buffer may pass OUTPUT_BUFFER by part of one
    // record.
    if (out.bytes().size() >= OUTPUT_BUFFER) return flush();
    return {};
  };
  out.u32(static_cast<std::uint32_t>(spans.size()));
  for (const auto& s : spans) {
    if (auto r = put(s); !r) return r;
  }
  // The buffered metadata must reach the file before the position is read as the index offset.
  if (auto r = flush(); !r) return r;
  const off_t index_offset = ::lseek(fd_, 0, SEEK_CUR);
  if (index_offset < 0) return std::unexpected(io_errno());
  for (const auto& e : records_) {
    if (auto r = put(e); !r) return r;
  }
  if (auto r = flush(); !r) return r;

  KsaHeader header;
  header.entry_count = static_cast<std::uint32_t>(records_.size());
  header.index_offset = static_cast<std::uint64_t>(index_offset);
  // Covers the leading namespace count as well as the spans.
  header.metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset);
  auto raw = bin::pack(header);
  if (!raw) return std::unexpected(DatError(raw.error()));
  if (::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(io_errno());
  if (auto r = write_all(*raw); !r) return r;
  // fd_ is cleared first, so the destructor cannot close the descriptor again even when close
  // reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(io_errno());
  return {};
}

// ---------------------------------------------------------------------------------------

Result<void> KsaWriter::insert(std::string_view label, std::uint32_t file_id, std::uint32_t type_id, Bytes content,
                               bool pruned) {
  // Label errors and duplicates show up here, while the limits on entry size and count are checked
  // only when write runs.
  auto ns = ResourceNamespace::from_label(label);
  if (!ns) return std::unexpected(ns.error());
  auto [it, inserted] = entries_.try_emplace(std::pair{*ns, file_id}, Stored{type_id, std::move(content), pruned});
  if (!inserted) return std::unexpected(DatError(DatError::DuplicateNamespacedId{std::string(label), file_id}));
  return {};
}

Result<void> KsaWriter::add(std::string_view label, std::uint32_t file_id, std::uint32_t type_id, Bytes content) {
  return insert(label, file_id, type_id, std::move(content), false);
}

Result<void> KsaWriter::add_pruned(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                                   Bytes content) {
  return insert(label, file_id, type_id, std::move(content), true);
}

// Leaves the collected entries untouched, so the same set can be written again. On an early return
// the stream writer's destructor closes the file, which still has its placeholder header.
Result<void> KsaWriter::write(const std::filesystem::path& path, KsaWriterOptions options) const {
  auto w = KsaStreamWriter::create(path, std::move(options));
  if (!w) return std::unexpected(w.error());
  for (const auto& [key, e] : entries_) {
    if (auto r = w->write_entry(key.first.as_str(), key.second, e.type_id, e.content, e.pruned); !r) return r;
  }
  return w->finish();
}

}  // namespace kestrine_dat
