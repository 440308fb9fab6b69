#include "kestrine_dat/utils.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <utf8.h>

#include "kestrine_common/bin_text.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<std::uint32_t> read_compressed_u32(Reader& r) {
  std::uint32_t v = 0;
  auto res = bin::CompressedU32::read(r, v);
  if (!res) return std::unexpected(std::move(res.error()));
  return v;
}

BinResult<void> write_compressed_u32(Writer& w, std::uint32_t value) { return bin::CompressedU32::write(w, value); }

namespace {
template <class C>
BinResult<std::string> read_string(Reader& r) {
  std::string s;
  auto res = C::read(r, s);
  if (!res) return std::unexpected(std::move(res.error()));
  return s;
}
}  // namespace

BinResult<std::string> read_pstring_char(Reader& r) { return read_string<bin::PascalString16Aligned>(r); }
BinResult<std::string> read_dotnet_string(Reader& r) { return read_string<bin::SevenBitLengthString>(r); }
BinResult<std::string> read_obfuscated_string(Reader& r) { return read_string<bin::NibbleSwappedString>(r); }

namespace {

// Slack past the end of the output lets short copies move whole words.
constexpr std::size_t kLrsSlack = 32;

// The size a lying header may not push the output past: every stream byte yields at most
// 17 output bytes.
std::size_t lrs_cap(std::span<const std::uint8_t> s) {
  std::uint32_t expected = 0;
  std::memcpy(&expected, s.data(), 4);
  return static_cast<std::size_t>(std::min<std::uint64_t>(expected, static_cast<std::uint64_t>(s.size() - 4) * 17));
}

// Each flag byte with its bits in the opposite order: item i of a group at bit i.
constexpr std::array<std::uint8_t, 256> kLrsReversedFlags = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    t[v] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

// Decodes the stream after the 4-byte size into o (cap + kLrsSlack bytes); returns the size.
std::size_t lrs_decode(const std::uint8_t* in, const std::uint8_t* const in_end, std::uint8_t* const o,
                       const std::size_t cap) {
  std::size_t len = 0;
  unsigned flag = 0;
  unsigned mask = 0;
  // One back-reference at `len`; false when it ends decoding.
  auto reference = [&](unsigned lo, unsigned hi, std::size_t room) {
    const std::size_t offset = lo | ((hi & 0xF0u) << 4);
    if (offset == 0 || len == 0) return false;
    const std::size_t length = std::min<std::size_t>((hi & 0x0Fu) + 2, room);
    std::uint8_t* dst = o + len;
    if (offset >= 8 && offset <= len) {
      // Non-overlapping within each 8-byte step: copy words, possibly past the end into the
      // slack, which later output overwrites.
      const std::uint8_t* src = dst - offset;
      std::memcpy(dst, src, 8);
      std::memcpy(dst + 8, src + 8, 8);
      if (length > 16) dst[16] = src[16];
      len += length;
    } else if (offset <= len) {
      // Overlapping: byte by byte, each from `offset` back (indexed from o: dst[i - offset]
      // would wrap the unsigned index below dst).
      for (std::size_t i = 0; i < length; ++i) dst[i] = o[len + i - offset];
      len += length;
    } else {
      // Reaching back before the start: each byte is taken from len - min(offset, len) as
      // the output grows.
      for (std::size_t i = 0; i < length; ++i, ++len) o[len] = o[len - std::min(offset, len)];
    }
    return true;
  };
  while (in < in_end && len < cap) {
    if (mask == 0) {
      flag = *in++;
      mask = 0x80;
      // A whole group of eight items with room for the longest: no checks of the ends. The
      // group's references are visited from a bit-reversed flag, lowest set bit first, so that
      // where each item sits follows from its index and the references before it, and no
      // step waits on the one before it to know where it starts. The literals before each
      // reference, and after the last, are copied as one word.
      if (in_end - in >= 24 && cap - len >= 8 * 17) {
        const std::uint8_t* const group = in;
        unsigned refs = kLrsReversedFlags[flag];
        unsigned next = 0;   // the item after the last reference taken
        unsigned taken = 0;  // references taken: each puts the items after it one byte later
        while (refs != 0) {
          const unsigned item = static_cast<unsigned>(std::countr_zero(refs));
          refs &= refs - 1;
          std::memcpy(o + len, group + next + taken, 8);
          len += item - next;
          const unsigned lo = group[item + taken];
          const unsigned hi = group[item + taken + 1];
          ++taken;
          next = item + 1;
          const std::size_t offset = lo | ((hi & 0xF0u) << 4);
          if (offset < 8 || offset > len) [[unlikely]] {
            if (!reference(lo, hi, 17)) return len;
            continue;
          }
          // reference()'s word copy, inline with the end checks the group already made and
          // the 17th byte always copied (into the slack when the match is shorter): about a
          // tenth faster than the call.
          std::uint8_t* dst = o + len;
          const std::uint8_t* src = dst - offset;
          std::memcpy(dst, src, 8);
          std::memcpy(dst + 8, src + 8, 8);
          dst[16] = src[16];
          len += (hi & 0x0Fu) + 2;
        }
        std::memcpy(o + len, group + next + taken, 8);
        len += 8 - next;
        in = group + 8 + taken;
        mask = 0;
        continue;
      }
      if (in == in_end) break;
    }
    if (flag & mask) {
      if (in_end - in < 2) break;
      const unsigned lo = in[0];
      const unsigned hi = in[1];
      in += 2;
      if (!reference(lo, hi, cap - len)) break;
    } else {
      o[len++] = *in++;
    }
    mask >>= 1;
  }
  return len;
}

}  // namespace

Bytes decompress_lrs(std::span<const std::uint8_t> s) {
  if (s.size() < 4) return Bytes(s.begin(), s.end());
  const std::size_t cap = lrs_cap(s);
  if (cap == 0) return {};
  Bytes out(cap + kLrsSlack);
  out.resize(lrs_decode(s.data() + 4, s.data() + s.size(), out.data(), cap));
  return out;
}

std::size_t lrs_buffer_size(std::span<const std::uint8_t> input) {
  return input.size() < 4 ? input.size() : lrs_cap(input) + kLrsSlack;
}

std::size_t decompress_lrs_to(std::span<const std::uint8_t> input, std::uint8_t* out) {
  if (input.size() < 4) {
    if (!input.empty()) std::memcpy(out, input.data(), input.size());
    return input.size();
  }
  const std::size_t cap = lrs_cap(input);
  if (cap == 0) return 0;
  return lrs_decode(input.data() + 4, input.data() + input.size(), out, cap);
}

namespace {

// Where a group's references keep their second byte, by flag byte: item by item, a literal
// takes one byte and a reference two.
struct LrsGroupShape {
  std::uint8_t refs = 0;
  std::array<std::uint8_t, 8> hi{};  // offsets from the byte after the flag
};
constexpr std::array<LrsGroupShape, 256> kLrsGroupShapes = [] {
  std::array<LrsGroupShape, 256> t{};
  for (unsigned flag = 0; flag < 256; ++flag) {
    unsigned at = 0;
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
      if (flag & mask) {
        t[flag].hi[t[flag].refs++] = static_cast<std::uint8_t>(at + 1);
        at += 2;
      } else {
        at += 1;
      }
    }
  }
  return t;
}();

}  // namespace

std::size_t lrs_decoded_size(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return input.size();
  const std::size_t cap = lrs_cap(input);
  const std::uint8_t* in = input.data() + 4;
  const std::uint8_t* const end = input.data() + input.size();
  std::size_t len = 0;
  while (in < end && len < cap) {
    const unsigned flag = *in++;
    // A whole group with room for its longest items and output before it: the group's length
    // is its literals and its references' lengths, unless a reference of offset 0 ends the
    // stream inside it (then taken item by item below).
    if (end - in >= 24 && cap - len >= 8 * 17 && len != 0) {
      const auto& shape = kLrsGroupShapes[flag];
      std::size_t add = 8u + shape.refs;
      unsigned ends = 0;
      for (unsigned k = 0; k < shape.refs; ++k) {
        const unsigned hi = in[shape.hi[k]];
        const unsigned lo = in[shape.hi[k] - 1];
        add += hi & 0x0Fu;
        ends |= static_cast<unsigned>((lo | (hi & 0xF0u)) == 0);
      }
      if (ends == 0) {
        len += add;
        in += 8u + shape.refs;
        continue;
      }
    }
    for (unsigned mask = 0x80; mask != 0 && len < cap; mask >>= 1) {
      if (in == end) return len;
      if ((flag & mask) == 0) {
        ++in;
        ++len;
        continue;
      }
      if (end - in < 2) return len;
      const unsigned lo = in[0];
      const unsigned hi = in[1];
      in += 2;
      if ((lo | ((hi & 0xF0u) << 4)) == 0 || len == 0) return len;
      len += std::min<std::size_t>((hi & 0x0Fu) + 2, cap - len);
    }
  }
  return len;
}

Bytes compress_lrs(std::span<const std::uint8_t> input) {
  // Greedy matcher over a 4095-byte window with hash chains on three-byte prefixes.
  constexpr std::size_t kWindow = 4095;
  constexpr std::size_t kMaxLen = 17;
  constexpr std::size_t kMinLen = 3;
  constexpr unsigned kHashBits = 13;
  constexpr int kMaxChain = 16;

  Bytes out;
  out.reserve(4 + input.size() + input.size() / 8 + 1);
  const auto n = static_cast<std::uint32_t>(input.size());
  out.resize(4);
  std::memcpy(out.data(), &n, 4);
  if (input.empty()) return out;

  std::vector<std::int32_t> head(1u << kHashBits, -1);
  std::vector<std::int32_t> prev(input.size(), -1);
  auto hash = [&](std::size_t i) {
    const std::uint32_t v = input[i] | (input[i + 1] << 8) | (input[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](std::size_t i) {
    if (i + 2 < input.size()) {
      auto h = hash(i);
      prev[i] = head[h];
      head[h] = static_cast<std::int32_t>(i);
    }
  };

  std::size_t flag_pos = 0;
  unsigned mask = 0;
  std::size_t i = 0;
  while (i < input.size()) {
    if (mask == 0) {
      flag_pos = out.size();
      out.push_back(0);
      mask = 0x80;
    }
    std::size_t best_len = 0;
    std::size_t best_off = 0;
    if (i + kMinLen <= input.size()) {
      const std::size_t max_len = std::min(kMaxLen, input.size() - i);
      std::int32_t cand = head[hash(i)];
      for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain, cand = prev[static_cast<std::size_t>(cand)]) {
        const auto c = static_cast<std::size_t>(cand);
        if (i - c > kWindow) break;
        std::size_t l = 0;
        while (l < max_len && input[c + l] == input[i + l]) ++l;
        if (l > best_len) {
          best_len = l;
          best_off = i - c;
          if (l == max_len) break;
        }
      }
    }
    if (best_len >= kMinLen) {
      out[flag_pos] = static_cast<std::uint8_t>(out[flag_pos] | mask);
      out.push_back(static_cast<std::uint8_t>(best_off & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((best_off >> 4) & 0xF0) | (best_len - 2)));
      for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      out.push_back(input[i]);
      insert(i);
      ++i;
    }
    mask >>= 1;
  }
  return out;
}

std::uint32_t string_hash(std::string_view text) {
  auto bytes = bin::encode_windows_1252(text);
  std::uint32_t h = 0;
  for (std::uint8_t b : bytes) {
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    h = std::rotl(h, 4) ^ c;
  }
  return h & 0x0FFFFFFFu;
}

std::uint32_t spellbase_string_hash(std::string_view text) {
  std::uint32_t h = 0;
  for (std::uint8_t b : bin::encode_windows_1252(text)) {
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    h = (h << 4) + c;
    if (const auto top = h & 0xF0000000u; top != 0) h = (h & 0x0FFFFFFFu) ^ (top >> 24);
  }
  return h;
}

std::vector<std::uint32_t> decrypt_spell_components(std::string_view name, std::string_view description,
                                                    const std::array<std::uint32_t, 8>& raw) {
  const std::uint32_t key = spellbase_string_hash(name) + spellbase_string_hash(description);
  std::vector<std::uint32_t> out;
  out.reserve(raw.size());
  for (auto slot : raw) {
    if (slot == 0) continue;
    const std::uint32_t v = slot - key;
    const std::uint32_t component = v < 199 ? v : (v & 0xFFu);
    if (component != 0) out.push_back(component);
  }
  return out;
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError(DatError::PathError{path, IoError::from_errno(errno)}));
  return ReadOnlyFile(fd);
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, IoError> ReadOnlyFile::size() const {
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(end);
}

Result<std::uint64_t> byte_source_size(const ByteSource& source) {
  const auto* file = std::get_if<ReadOnlyFile>(&source);
  if (file == nullptr) return std::get<Bytes>(source).size();
  auto len = file->size();
  if (!len) return std::unexpected(DatError(len.error()));
  return *len;
}

std::expected<void, IoError> FileExtPolyfill::read_exact_at_compat(const ReadOnlyFile& file,
                                                                   std::span<std::uint8_t> buf,
                                                                   std::uint64_t offset) {
  return read_exact_at_compat(file.fd(), buf, offset);
}

std::expected<void, IoError> FileExtPolyfill::read_exact_at_compat(int fd, std::span<std::uint8_t> buf,
                                                                   std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> FileExtPolyfill::read_exact_at_compat(std::span<const std::uint8_t> data,
                                                                   std::span<std::uint8_t> buf,
                                                                   std::uint64_t offset) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, static_cast<std::uint64_t>(buf.size()), &end)) {
    return std::unexpected(IoError::invalid_input("offset+len overflow"));
  }
  if (end > data.size()) {
    return std::unexpected(IoError::unexpected_eof("positional read past end of in-memory buffer"));
  }
  if (!buf.empty()) std::memcpy(buf.data(), data.data() + offset, buf.size());
  return {};
}

namespace {
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}
}  // namespace

std::optional<std::filesystem::path> get_portal_dat_path() {
  if (const char* env = std::getenv("KESTRINE_PORTAL_DAT"); env != nullptr && *env != '\0') {
    std::string_view text(env);
    if (utf8::is_valid(text.begin(), text.end()) && path_exists(text)) return std::filesystem::path(text);
  }
  auto fallback = std::filesystem::path(KESTRINE_SOURCE_DIR) / "../../" / "dats/portal.dat";
  if (path_exists(fallback)) return fallback;
  return std::nullopt;
}

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
  auto f = ReadOnlyFile::open(path);
  if (!f) return std::unexpected(f.error());
  auto size = f->size();
  if (!size) return std::unexpected(DatError(size.error()));
  Bytes out(static_cast<std::size_t>(*size));
  auto r = FileExtPolyfill::read_exact_at_compat(*f, out, 0);
  if (!r) return std::unexpected(DatError(r.error()));
  return out;
}

}  // namespace kestrine_dat
