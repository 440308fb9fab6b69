// The whole-database reads of DatDatabase: read_all_files, read_files and for_each_file.
#include "kestrine_dat/dat_database.hpp"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dat_reads.hpp"

namespace kestrine_dat {

using namespace dat_reads;

// Whole-database reads.
//
// The file is cut into slots of one block each, on the grid of the root node's offset.
// When the files asked for make up a fair share of a database no larger than a round's
// bytes, the whole file is read front to back in large pieces, once, and every chain is
// followed and its payloads copied in memory as its file is delivered ("whole" mode); when
// a sample of blocks shows the chains keeping to the file's order, the file is not copied
// but read through a window that moves forward with the chains being followed.
// When the files asked for make up a fair share of a larger database, the next pointers of
// every slot are first collected in one sequential pass ("dense" mode); each round then walks the
// chains of its files in memory, claiming the slots their bytes occupy, and a second
// sequential pass over the windows that hold claimed blocks copies the payloads into place.
// Blocks off the grid and the contiguous tails of chains that end early are read with one
// positional read each. For a few files of a large database ("sparse" mode) the chains are
// read block by block as get_file does, with the same claims.
//
// A slot belongs to the first file (in request order) whose bytes touch it; a later file
// touching it is a fault, so no byte of the file is copied twice and the work stays within
// a small multiple of the file's size. Entries with the same offset and size are one read,
// shared.
struct DatBulkReader::State {
  static constexpr std::uint32_t NONE = UINT32_MAX;
  static constexpr std::uint32_t HEAD = 0x80000000u;  // a block of the owner starts at the slot

  struct Read {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t first_id = 0;
    std::uint32_t uses = 0;  // deliveries still to come
    std::optional<DatError> error;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> shared;  // (offset, other read)
    bool walked = false;      // whole mode: its chain has been followed
    std::uint64_t place = 0;  // where the round's arena holds it (dense mode)
    Bytes data;               // sparse mode, or kept past its round for a later delivery
    Bytes plain;              // decompressed, while later deliveries need it
    bool has_plain = false;
    [[nodiscard]] bool sound() const { return !error && !shared; }
  };
  // Bytes read with a positional read of their own, after the round's sequential pass.
  struct Extra {
    std::uint64_t offset;
    std::uint32_t len;
    std::uint32_t read;
    std::uint32_t dest;
  };

  const DatDatabase* db = nullptr;
  DatBulkOptions opt;
  DatBulkStats stats;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> read_of;  // by request position; NONE for an absent id
  std::vector<Read> reads;             // numbered by first request
  std::size_t pos = 0;
  std::size_t round_end = 0;
  std::uint32_t walked = 0;
  std::uint32_t last = NONE;
  std::uint32_t round = 0;
  bool prepared = false;

  std::uint64_t len = 0;
  std::uint64_t block_size = 0;
  std::uint64_t payload = 0;
  std::uint64_t base = 0;
  bool dense = false;
  bool whole = false;
  bool gridded = false;  // whole or dense: slots own their blocks through `owner`
  std::uint64_t nslots = 0;
  std::uint64_t slots_per_window = 1;
  // Dense mode, by slot: the next pointer of the block at the slot, replaced by the position
  // of its payload in the owner's bytes once claimed; and the owner (read + 1, with HEAD).
  std::vector<std::uint32_t> table;
  std::vector<std::uint32_t> owner;
  std::unordered_map<std::uint64_t, std::uint32_t> sparse_owner;
  // Dense mode, by window: its header pass failed; the last round (+1) that needs it.
  std::vector<std::uint8_t> header_failed;
  std::vector<std::uint32_t> window_round;
  std::vector<Extra> extras;
  // Bytes a scattered read passes over (payloads while collecting pointers, gaps between
  // blocks while loading).
  static constexpr std::size_t kScratch = std::size_t{64} << 10;
  Bytes scratch;
  std::vector<iovec> iov;
  // Dense mode: the stored bytes of a round's files, side by side; anonymous memory in huge
  // pages where the system offers them, reused from round to round.
  struct Arena {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { release(); }
    void release() {
      if (data != nullptr) ::munmap(data, capacity);
      data = nullptr;
      capacity = 0;
    }
    bool reserve(std::size_t n) {
      if (n <= capacity) return true;
      release();
      constexpr std::size_t kHuge = std::size_t{2} << 20;
      const std::size_t want = (n + kHuge - 1) / kHuge * kHuge;
      void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      ::madvise(p, want, MADV_HUGEPAGE);
      data = static_cast<std::uint8_t*>(p);
      capacity = want;
      return true;
    }
  } arena;
  std::uint32_t round_lo = 0;  // the reads of the round last loaded
  std::uint32_t round_hi = 0;
  [[nodiscard]] std::uint8_t* in_arena(const Read& rd) const { return arena.data + rd.place; }
  [[nodiscard]] std::span<const std::uint8_t> stored(const Read& rd) const {
    if (whole && assembled_for < reads.size() && &reads[assembled_for] == &rd) {
      return {assembled_in_spill ? spill.data() : assembled.get(), rd.size};
    }
    if (dense && rd.data.empty() && rd.size > 0) return {in_arena(rd), rd.size};
    return rd.data;
  }

  // Whole mode: the file's bytes from its start (`loaded` of them; a read that failed or a
  // file that shrank leaves the rest to be read where it lies, as get_file reads it), the
  // pieces of the chain being followed, and the bytes of the file being delivered.
  Arena file_copy;
  const std::uint8_t* image = nullptr;
  std::uint64_t loaded = 0;
  std::uint64_t pointers = 0;  // slots whose next pointer `table` holds
  struct Piece {
    std::uint64_t from;  // offset in the file, or in `spill`
    std::uint64_t len;
    bool spilled;
  };
  std::vector<Piece> pieces;
  Bytes spill;
  std::unique_ptr<std::uint8_t[]> assembled;
  std::size_t assembled_capacity = 0;
  std::uint32_t assembled_for = NONE;
  bool assembled_in_spill = false;  // every piece was read apart: `spill` holds the bytes in order
  std::unique_ptr<std::uint8_t[]> decoded;  // the decoded bytes of the file delivered last
  std::size_t decoded_capacity = 0;

  // Whole mode over a database whose chains keep to the file's order (as one written in one
  // go does): no copy of the file, whose fresh pages would cost as much to clear as to fill;
  // the chains are read through a window that moves forward with them, and their payloads
  // gathered in `spill`.
  bool streamed = false;
  static constexpr std::size_t kWindow = std::size_t{256} << 10;
  Bytes window;
  std::uint64_t window_at = 0;
  std::uint64_t window_len = 0;

  // Whether most blocks, sampled evenly over the file, are followed by the next block or end
  // their chain.
  [[nodiscard]] bool chains_in_order(int fd) const {
    const std::uint64_t samples = std::min<std::uint64_t>(64, nslots);
    std::uint64_t in_order = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint64_t k = i * (nslots / samples);
      std::uint32_t next = 0;
      if (::pread(fd, &next, 4, static_cast<off_t>(head(k))) != 4) return false;
      if (next == 0 || next == head(k) + block_size) ++in_order;
    }
    return in_order * 4 >= samples * 3;
  }

  // The bytes [start, end) of the file through the window, refilled at `start` when they are
  // not all in it; nothing when the file cannot give them (the caller then reads them alone).
  const std::uint8_t* through_window(std::uint64_t start, std::uint64_t end) {
    if (start >= window_at && end <= window_at + window_len) return window.data() + (start - window_at);
    if (end - start > kWindow) return nullptr;
    window.resize(kWindow);
    window_len = 0;
    window_at = start;
    const int fd = std::get<ReadOnlyFile>(db->source_).fd();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, len - start));
    while (window_len < want) {
      ++stats.read_calls;
      const ssize_t n = ::pread(fd, window.data() + window_len, want - window_len, static_cast<off_t>(start + window_len));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      window_len += static_cast<std::uint64_t>(n);
      stats.bytes_read += static_cast<std::uint64_t>(n);
    }
    if (end > window_at + window_len) return nullptr;
    return window.data() + (start - window_at);
  }

  void load_whole() {
    if (const auto* mem = std::get_if<Bytes>(&db->source_)) {
      image = mem->data();
      loaded = mem->size();
      return;
    }
    if (chains_in_order(std::get<ReadOnlyFile>(db->source_).fd())) {
      streamed = true;
      return;
    }
    if (!file_copy.reserve(static_cast<std::size_t>(len))) return;
    image = file_copy.data;
    const int fd = std::get<ReadOnlyFile>(db->source_).fd();
    // Pieces small enough to stay in the cache while their blocks' pointers are collected,
    // so that chains are followed through the table rather than all over the file.
    const std::uint64_t piece = std::clamp<std::uint64_t>(opt.window_bytes, kScratch, std::uint64_t{1} << 20);
    table.resize(static_cast<std::size_t>(nslots));
    while (loaded < len) {
      ++stats.read_calls;
      const ssize_t n = ::pread(fd, file_copy.data + loaded, static_cast<std::size_t>(std::min(piece, len - loaded)),
                                static_cast<off_t>(loaded));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      loaded += static_cast<std::uint64_t>(n);
      stats.bytes_read += static_cast<std::uint64_t>(n);
      for (; pointers < nslots && head(pointers) + 4 <= loaded; ++pointers) {
        std::memcpy(&table[pointers], image + head(pointers), 4);
      }
    }
  }

  // Bytes [from, from + n) of the file as a piece of the chain: from the copy in memory, or
  // read where they lie. `next`, when given, receives the 4 bytes before them (found in the
  // table for the block at slot k, when collected).
  std::expected<void, IoError> take(std::uint64_t from, std::uint64_t n, std::uint32_t* next,
                                    std::uint64_t k = UINT64_MAX) {
    const std::uint64_t start = next != nullptr ? from - 4 : from;
    if (from + n <= loaded) {
      if (next != nullptr) {
        if (k < pointers) {
          *next = table[k];
        } else {
          std::memcpy(next, image + start, 4);
        }
      }
      pieces.push_back(Piece{from, n, false});
      return {};
    }
    const std::size_t at = spill.size();
    pieces.push_back(Piece{at, n, true});
    if (streamed && start <= len && from + n <= len) {
      if (const std::uint8_t* p = through_window(start, from + n)) {
        if (next != nullptr) std::memcpy(next, p, 4);
        spill.insert(spill.end(), p + (from - start), p + (from - start) + n);
        return {};
      }
    }
    spill.resize(at + static_cast<std::size_t>(n));
    ++stats.read_calls;
    stats.bytes_read += from + n - start;
    if (next != nullptr) return read_block(db->source_, *next, spill.data() + at, static_cast<std::size_t>(n), start);
    return read_exact(db->source_, std::span(spill.data() + at, static_cast<std::size_t>(n)), from);
  }

  // Follows the chain of read ri as read_file_data does, claiming its slots, with the same
  // checks and failures in every mode. `step(block, slot, on_grid, chunk, at)` takes a block's
  // payload (`chunk` bytes, which land at `at` in the file's bytes) and gives its next
  // pointer; `tail(from, n, at)` takes the n bytes from `from` that the last block of a chain
  // ending early supplies. True when the chain gave every byte.
  template <class Step, class Tail>
  bool follow(std::uint32_t ri, Step step, Tail tail) {
    Read& rd = reads[ri];
    const std::uint64_t size = rd.size;
    if (size == 0) return true;
    if (size > len) {
      rd.error = claimed_past_end(size, len);
      return false;
    }
    if (block_size <= 4) {
      rd.error = no_room(static_cast<std::uint32_t>(block_size));
      return false;
    }
    std::uint64_t remaining = size;
    std::uint64_t at = 0;
    std::uint64_t block = rd.offset;
    const bool track = remaining > payload;
    BlockSet seen;  // blocks off the grid
    for (;;) {
      const bool grid = on_grid(block);
      const std::uint64_t k = slot_of(block);
      if (track && (grid ? owner[k] == ((ri + 1) | HEAD) : !seen.insert(block))) {
        rd.error = loops_back(block);
        return false;
      }
      const std::uint64_t chunk = std::min(payload, remaining);
      if (block + 4 + chunk > len) {
        rd.error = DatError(end_of_file());
        return false;
      }
      if (auto other = grid ? claim(k, ri, true) : claim_range(block, block + 4 + chunk, ri); other != NONE) {
        rd.shared.emplace(block, other);
        return false;
      }
      const std::expected<std::uint32_t, DatError> next = step(block, k, grid, chunk, at);
      if (!next) {
        rd.error = next.error();
        return false;
      }
      at += chunk;
      remaining -= chunk;
      if (remaining == 0) return true;
      if (*next == 0) {
        // The last block supplies every remaining byte.
        const std::uint64_t from = block + 4 + chunk;
        if (from + remaining > len) {
          rd.error = DatError(end_of_file());
          return false;
        }
        if (auto other = claim_range(from, from + remaining, ri); other != NONE) {
          rd.shared.emplace(from, other);
          return false;
        }
        if (const std::expected<void, DatError> r = tail(from, remaining, at); !r) {
          rd.error = r.error();
          return false;
        }
        return true;
      }
      block = *next;
    }
  }

  // Whole mode: follows the chain of read ri, claiming its slots, and puts its bytes together
  // in `assembled` (or finds them together in `spill`).
  void walk_whole(std::uint32_t ri) {
    const Read& rd = reads[ri];
    assembled_for = NONE;
    pieces.clear();
    spill.clear();
    const std::uint64_t size = rd.size;
    const bool whole_chain = follow(
        ri,
        [&](std::uint64_t block, std::uint64_t k, bool grid, std::uint64_t chunk,
            std::uint64_t) -> std::expected<std::uint32_t, DatError> {
          std::uint32_t next = 0;
          if (auto r = take(block + 4, chunk, &next, grid ? k : UINT64_MAX); !r)
            return std::unexpected(DatError(r.error()));
          return next;
        },
        [&](std::uint64_t from, std::uint64_t n, std::uint64_t) -> std::expected<void, DatError> {
          if (auto r = take(from, n, nullptr); !r) return std::unexpected(DatError(r.error()));
          return {};
        });
    if (!whole_chain || size == 0) return;
    // Read piece by piece (as a streamed read reads them all), the bytes are together already.
    assembled_in_spill = std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.spilled; });
    if (assembled_in_spill) {
      assembled_for = ri;
      return;
    }
    // The chain has proved its size: the buffer is never larger than bytes read.
    if (assembled_capacity < size) {
      assembled.reset();
      assembled = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
      assembled_capacity = static_cast<std::size_t>(size);
    }
    std::uint8_t* dst = assembled.get();
    for (const auto& p : pieces) {
      std::memcpy(dst, (p.spilled ? spill.data() : image) + p.from, static_cast<std::size_t>(p.len));
      dst += p.len;
    }
    assembled_for = ri;
  }

  [[nodiscard]] std::uint64_t slot_of(std::uint64_t x) const { return x < base ? 0 : (x - base) / block_size; }
  [[nodiscard]] std::uint64_t head(std::uint64_t k) const { return base + k * block_size; }
  [[nodiscard]] bool on_grid(std::uint64_t x) const {
    return gridded && x >= base && (x - base) % block_size == 0 && slot_of(x) < nslots;
  }
  [[nodiscard]] std::uint64_t window_of(std::uint64_t k) const { return k / slots_per_window; }

  // Fills the pieces of `iov` in order from the file range that starts at offset.
  std::expected<void, IoError> read_scattered(std::uint64_t offset) {
    std::uint64_t total = 0;
    for (const auto& v : iov) total += v.iov_len;
    stats.bytes_read += total;
    if (const auto* mem = std::get_if<Bytes>(&db->source_)) {
      ++stats.read_calls;
      if (offset > mem->size() || mem->size() - offset < total) return std::unexpected(end_of_file());
      for (const auto& v : iov) {
        std::memcpy(v.iov_base, mem->data() + offset, v.iov_len);
        offset += v.iov_len;
      }
      return {};
    }
    constexpr std::size_t kMaxPieces = 1024;  // IOV_MAX
    const int fd = std::get<ReadOnlyFile>(db->source_).fd();
    for (std::size_t i = 0; i < iov.size();) {
      ++stats.read_calls;
      const ssize_t n = ::preadv(fd, iov.data() + i, static_cast<int>(std::min(iov.size() - i, kMaxPieces)),
                                 static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      if (n == 0) return std::unexpected(end_of_file());
      offset += static_cast<std::uint64_t>(n);
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        if (left >= iov[i].iov_len) {
          left -= iov[i++].iov_len;
        } else {
          iov[i].iov_base = static_cast<std::uint8_t*>(iov[i].iov_base) + left;
          iov[i].iov_len -= left;
          left = 0;
        }
      }
    }
    return {};
  }
  std::expected<void, IoError> read_exact_counted(std::span<std::uint8_t> buf, std::uint64_t offset) {
    ++stats.read_calls;
    stats.bytes_read += buf.size();
    return read_exact(db->source_, buf, offset);
  }

  // Claims slot k for read ri; returns the read that holds it already, or NONE.
  std::uint32_t claim(std::uint64_t k, std::uint32_t ri, bool is_head) {
    std::uint32_t& o = gridded ? owner[k] : sparse_owner[k];
    if (o != 0 && (o & ~HEAD) != ri + 1) return (o & ~HEAD) - 1;
    o = (ri + 1) | (o & HEAD) | (is_head ? HEAD : 0);
    return NONE;
  }
  std::uint32_t claim_range(std::uint64_t from, std::uint64_t to, std::uint32_t ri) {
    for (std::uint64_t k = slot_of(from), last_slot = slot_of(to - 1); k <= last_slot; ++k) {
      if (auto other = claim(k, ri, false); other != NONE) return other;
    }
    return NONE;
  }

  void prepare() {
    prepared = true;
    len = db->file_length_;
    block_size = db->header_.block_size;
    if (block_size <= 4 || len == 0) return;
    payload = block_size - 4;
    base = db->header_.root_offset % block_size;
    std::uint64_t total = 0;
    for (const auto& r : reads) total += r.size;
    nslots = slot_of(len - 1) + 1;
    const bool worth_a_pass = total >= len / 16;
    const bool tables_fit = nslots * 8 <= std::max<std::uint64_t>(len / 2, std::uint64_t{64} << 20);
    whole = worth_a_pass && tables_fit && len <= opt.round_bytes;
    dense = worth_a_pass && tables_fit && !whole;
    gridded = whole || dense;
    if (whole) {
      owner.assign(nslots, 0);
      load_whole();
      return;
    }
    if (!dense) return;
    slots_per_window = std::clamp<std::uint64_t>(opt.window_bytes / block_size, 1, nslots);
    const std::uint64_t windows = (nslots + slots_per_window - 1) / slots_per_window;
    table.assign(nslots, 0);
    owner.assign(nslots, 0);
    header_failed.assign(windows, 0);
    window_round.assign(windows, 0);
    // What lies between two pointers is less than a block and less than the file.
    scratch.resize(static_cast<std::size_t>(std::max<std::uint64_t>(std::min(block_size, len), kScratch)));
    // Every next pointer, in one sequential pass (blocks start below 4 GiB).
    for (std::uint64_t w = 0; w < windows; ++w) {
      const std::uint64_t k0 = w * slots_per_window;
      const std::uint64_t k1 = std::min(nslots, k0 + slots_per_window);
      const std::uint64_t from = head(k0);
      if (from >= len || from > UINT32_MAX) break;
      const std::uint64_t to = std::min(len, head(k1));
      // The pointers land in the table; the payloads in between in a scratch buffer.
      iov.clear();
      for (std::uint64_t k = k0; k < k1 && head(k) + 4 <= to; ++k) {
        iov.push_back(iovec{&table[k], 4});
        if (const std::uint64_t rest = std::min(to, head(k) + block_size) - (head(k) + 4); rest > 0) {
          iov.push_back(iovec{scratch.data(), rest});
        }
      }
      if (!read_scattered(from)) {
        header_failed[w] = 1;  // such blocks read their pointer on their own
        continue;
      }
    }
    iov.clear();
  }

  // Dense and sparse modes: follows the chain of read ri, claiming its slots. Dense mode
  // notes where each payload goes (read in the round's pass over the windows, or apart);
  // sparse mode reads the blocks as it goes.
  void walk(std::uint32_t ri) {
    Read& rd = reads[ri];
    const std::uint64_t size = rd.size;
    auto pointer_at = [&](std::uint64_t block) -> std::expected<std::uint32_t, DatError> {
      std::array<std::uint8_t, 4> raw{};
      if (auto r = read_exact_counted(raw, block); !r) return std::unexpected(DatError(r.error()));
      std::uint32_t next = 0;
      std::memcpy(&next, raw.data(), 4);
      return next;
    };
    follow(
        ri,
        [&](std::uint64_t block, std::uint64_t k, bool grid, std::uint64_t chunk,
            std::uint64_t at) -> std::expected<std::uint32_t, DatError> {
          if (grid) {
            const auto w = window_of(k);
            std::uint32_t next = 0;
            if (header_failed[w]) {
              auto p = pointer_at(block);
              if (!p) return p;
              next = *p;
            } else {
              next = table[k];
            }
            table[k] = static_cast<std::uint32_t>(at);
            window_round[w] = round + 1;
            return next;
          }
          if (dense) {
            auto p = pointer_at(block);
            if (p)
              extras.push_back(Extra{block + 4, static_cast<std::uint32_t>(chunk), ri, static_cast<std::uint32_t>(at)});
            return p;
          }
          grow(rd.data, at + chunk, size);
          ++stats.read_calls;
          std::uint32_t next = 0;
          if (auto r = read_block(db->source_, next, rd.data.data() + at, chunk, block); !r) {
            return std::unexpected(DatError(r.error()));
          }
          stats.bytes_read += 4 + chunk;
          return next;
        },
        [&](std::uint64_t from, std::uint64_t n, std::uint64_t at) -> std::expected<void, DatError> {
          if (dense) {
            extras.push_back(Extra{from, static_cast<std::uint32_t>(n), ri, static_cast<std::uint32_t>(at)});
            return {};
          }
          grow(rd.data, at + n, size);
          if (auto r = read_exact_counted(std::span(rd.data.data() + at, n), from); !r) {
            return std::unexpected(DatError(r.error()));
          }
          return {};
        });
  }

  // Dense mode: the payloads of the reads [lo, hi), in one pass over the windows that hold
  // them, then the bytes off the grid.
  void load(std::uint32_t lo, std::uint32_t hi) {
    // Files of earlier rounds that are still to be delivered keep their bytes.
    for (std::uint32_t ri = round_lo; ri < round_hi; ++ri) {
      Read& rd = reads[ri];
      if (rd.uses > 0 && rd.sound() && rd.data.empty() && rd.size > 0) {
        rd.data.assign(in_arena(rd), in_arena(rd) + rd.size);
      }
    }
    round_lo = lo;
    round_hi = hi;
    std::uint64_t held = 0;
    for (std::uint32_t ri = lo; ri < hi; ++ri) {
      if (!reads[ri].sound()) continue;
      reads[ri].place = held;
      held += reads[ri].size;
    }
    if (!arena.reserve(static_cast<std::size_t>(held))) {
      for (std::uint32_t ri = lo; ri < hi; ++ri) {
        if (reads[ri].sound()) reads[ri].error = DatError(IoError::from_errno(ENOMEM));
      }
      return;
    }
    auto in_round = [&](std::uint32_t o) -> Read* {
      if ((o & HEAD) == 0) return nullptr;
      const std::uint32_t ri = (o & ~HEAD) - 1;
      if (ri < lo || ri >= hi || !reads[ri].sound()) return nullptr;
      return &reads[ri];
    };
    // The payloads go straight from the file into place: one scattered read covers a run
    // of blocks, what lies between them landing in a scratch buffer; longer gaps are skipped.
    // A failed read fails every file with a block in its run.
    constexpr std::uint64_t kGap = kScratch;
    std::vector<Read*> touched;
    std::uint64_t run_start = 0;
    std::uint64_t run_end = 0;
    auto flush = [&] {
      if (iov.empty()) return;
      if (auto r = read_scattered(run_start); !r) {
        for (Read* rd : touched) rd->error = DatError(r.error());
      }
      iov.clear();
      touched.clear();
    };
    for (std::uint64_t w = 0; w < window_round.size(); ++w) {
      if (window_round[w] != round + 1) continue;
      const std::uint64_t k0 = w * slots_per_window;
      const std::uint64_t k1 = std::min(nslots, k0 + slots_per_window);
      for (std::uint64_t k = k0; k < k1; ++k) {
        Read* rd = in_round(owner[k]);
        if (rd == nullptr) continue;
        const std::uint64_t at = head(k);
        if (!iov.empty() && at - run_end > kGap) flush();
        if (iov.empty()) run_start = run_end = at;
        for (std::uint64_t gap = at + 4 - run_end; gap > 0;) {
          const std::uint64_t n = std::min(gap, kGap);
          iov.push_back(iovec{scratch.data(), n});
          gap -= n;
        }
        const std::uint32_t dest = table[k];
        const std::uint64_t chunk = std::min<std::uint64_t>(payload, rd->size - dest);
        iov.push_back(iovec{in_arena(*rd) + dest, chunk});
        run_end = at + 4 + chunk;
        touched.push_back(rd);
        if (iov.size() >= 8192) flush();
      }
    }
    flush();
    std::sort(extras.begin(), extras.end(), [](const Extra& a, const Extra& b) { return a.offset < b.offset; });
    for (const auto& e : extras) {
      Read& rd = reads[e.read];
      if (!rd.sound()) continue;
      if (auto r = read_exact_counted(std::span(in_arena(rd) + e.dest, e.len), e.offset); !r) {
        rd.error = DatError(r.error());
      }
    }
    extras.clear();
  }

  void start_round() {
    if (!prepared) prepare();
    const std::uint32_t lo = walked;
    std::uint32_t hi = walked;
    std::uint64_t held = 0;
    std::size_t end = pos;
    for (; end < ids.size(); ++end) {
      const std::uint32_t ri = read_of[end];
      if (ri == NONE || ri < hi) continue;
      if (held > 0 && held + reads[ri].size > opt.round_bytes) break;
      held += reads[ri].size;
      hi = ri + 1;
    }
    round_end = end;
    for (std::uint32_t ri = lo; ri < hi; ++ri) walk(ri);
    walked = hi;
    if (dense) load(lo, hi);
    ++round;
    ++stats.rounds;
  }

  std::optional<DatBulkFile> next() {
    if (last != NONE) {
      Read& prev = reads[last];
      if (prev.uses == 0) {
        Bytes().swap(prev.data);
        Bytes().swap(prev.plain);
      }
      last = NONE;
    }
    if (pos == ids.size()) return std::nullopt;
    if (!prepared) prepare();
    if (whole && stats.rounds == 0) {
      round_end = ids.size();
      ++stats.rounds;
    }
    if (pos == round_end) start_round();
    const std::uint32_t id = ids[pos];
    const std::uint32_t ri = read_of[pos];
    ++pos;
    if (ri == NONE) return DatBulkFile{id, not_found(id)};
    Read& rd = reads[ri];
    --rd.uses;
    last = ri;
    if (whole && !rd.walked) {
      rd.walked = true;
      walk_whole(ri);
      // Bytes delivered again later are kept apart: the next file reuses the buffer.
      if (rd.uses > 0 && rd.sound() && rd.size > 0) {
        const auto bytes = stored(rd);
        rd.data.assign(bytes.begin(), bytes.end());
      }
    } else if (whole) {
      assembled_for = NONE;
    }
    if (rd.error) return DatBulkFile{id, std::unexpected(*rd.error)};
    if (rd.shared) {
      return DatBulkFile{id, corruption(fmt::format("file {:08X} shares stored bytes at offset 0x{:X} with file {:08X}",
                                                    id, rd.shared->first, reads[rd.shared->second].first_id))};
    }
    if (!db->files.at(id).is_compressed()) return DatBulkFile{id, stored(rd)};
    if (rd.has_plain) return DatBulkFile{id, std::span<const std::uint8_t>(rd.plain)};
    // Decoded into a buffer reused from file to file; kept apart only for a later delivery.
    const auto bytes = stored(rd);
    if (const std::size_t need = lrs_buffer_size(bytes); decoded_capacity < need) {
      decoded.reset();
      decoded = std::make_unique_for_overwrite<std::uint8_t[]>(need);
      decoded_capacity = need;
    }
    const std::size_t n = decompress_lrs_to(bytes, decoded.get());
    if (rd.uses > 0) {
      rd.plain.assign(decoded.get(), decoded.get() + n);
      rd.has_plain = true;
    }
    return DatBulkFile{id, std::span<const std::uint8_t>(decoded.get(), n)};
  }
};

DatBulkReader::DatBulkReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatBulkReader::DatBulkReader(DatBulkReader&&) noexcept = default;
DatBulkReader& DatBulkReader::operator=(DatBulkReader&&) noexcept = default;
DatBulkReader::~DatBulkReader() = default;

std::optional<DatBulkFile> DatBulkReader::next() { return state_->next(); }
const DatBulkStats& DatBulkReader::stats() const { return state_->stats; }

DatBulkReader DatDatabase::read_files(std::vector<std::uint32_t> ids, DatBulkOptions options) const {
  auto st = std::make_unique<DatBulkReader::State>();
  st->db = this;
  st->opt = options;
  st->ids = std::move(ids);
  st->read_of.reserve(st->ids.size());
  std::unordered_map<std::uint64_t, std::uint32_t> by_place;  // (offset, size) -> read
  for (const std::uint32_t id : st->ids) {
    auto it = files.find(id);
    if (it == files.end()) {
      st->read_of.push_back(DatBulkReader::State::NONE);
      continue;
    }
    const DatFileEntry& e = it->second;
    const std::uint64_t key = (std::uint64_t{e.offset} << 32) | e.size;
    auto [place, fresh] = by_place.try_emplace(key, static_cast<std::uint32_t>(st->reads.size()));
    if (fresh) {
      DatBulkReader::State::Read r;
      r.offset = e.offset;
      r.size = e.size;
      r.first_id = id;
      st->reads.push_back(std::move(r));
    }
    ++st->reads[place->second].uses;
    st->read_of.push_back(place->second);
  }
  return DatBulkReader(std::move(st));
}

DatBulkReader DatDatabase::read_all_files(DatBulkOptions options) const {
  std::vector<std::uint32_t> ids;
  ids.reserve(files.size());
  for (const auto& [id, e] : files) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return read_files(std::move(ids), options);
}

Result<void> DatDatabase::for_each_file(const std::function<Result<void>(const DatBulkFile&)>& visit,
                                        DatBulkOptions options) const {
  auto reader = read_all_files(options);
  while (auto f = reader.next()) {
    if (auto r = visit(*f); !r) return r;
  }
  return {};
}

}  // namespace kestrine_dat
