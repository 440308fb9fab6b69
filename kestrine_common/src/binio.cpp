/*
 * Converts text between UTF-8 and the encodings found in binary data, and reads and writes
 * length-prefixed strings. decode_text picks the encoding from a leading byte-order mark and
 * otherwise assumes windows-1252; encode_text chooses its output so that decode_text gets the same
 * text back. The string codecs differ mainly in how they store the length, and all but Utf16String
 * pass their payload through this pair. CompressedU32 is a codec of its own and also the length
 * prefix of two others. A failed read returns the error before the output argument is assigned.
 */
#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_common/bin_text.hpp"

#include <utf8.h>
#include <iterator>
#include <optional>
#include <utility>

namespace kestrine_common::bin {

namespace {

// WHATWG windows-1252: bytes 0x80..0x9F; every other byte is its own code point.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// Does no checking: callers must pass a code point up to 0x10FFFF that is no surrogate, which is
// why decode_utf16 replaces lone surrogates first. U+20AC takes the three-byte branch and gives E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf16(std::span<const std::uint8_t> b, bool little) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](std::size_t i) -> char16_t {
    return little ? static_cast<char16_t>(b[i] | (b[i + 1] << 8))
                  : static_cast<char16_t>((b[i] << 8) | b[i + 1]);
  };
  std::size_t i = 0;
  // unit(i) reads b[i] and b[i + 1], so both must exist.
  while (i + 1 < b.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        // Only looked at here: i moves past this unit only if it is a low surrogate. Otherwise the
        // high one becomes U+FFFD and this unit is decoded by itself in the next round.
        char16_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          i += 2;
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < b.size()) append_utf8(out, kReplacement);  // odd trailing byte
  return out;
}

}  // namespace

std::string decode_text(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    std::string raw(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3);
    if (utf8::is_valid(raw.begin(), raw.end())) return raw;
    return utf8::replace_invalid(raw, static_cast<std::uint32_t>(kReplacement));
  }
  // The mark itself is cut off before decoding. Without any mark the bytes count as windows-1252
  // even if they happen to be valid UTF-8: C3 A9 comes out as two characters, U+00C3 and U+00E9's
  // neighbour U+00A9.
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return decode_utf16(b.subspan(2), true);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return decode_utf16(b.subspan(2), false);
  std::string out;
  out.reserve(b.size());
  for (std::uint8_t c : b) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0xA0) {
      append_utf8(out, kHigh[c - 0x80]);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

namespace {

// The text in Windows-1252, and whether every character had a byte of its own there (text
// that is not UTF-8 keeps its bytes; a character the code page lacks becomes '?').
std::pair<Bytes, bool> to_windows_1252(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  bool exact = true;
  auto it = text.begin();
  while (it != text.end()) {
    auto c = static_cast<std::uint8_t>(*it);
    if (c < 0x80) {
      out.push_back(c);
      ++it;
      continue;
    }
    auto before = it;
    char32_t cp = 0;
    try {
      cp = utf8::next(it, text.end());
    } catch (const utf8::exception&) {
      // Not UTF-8: keep the byte as it is.
      out.push_back(c);
      // Advances one byte only, whatever next() did to the iterator, so the following bytes get a
      // fresh try as UTF-8. The flag exact is left alone, since the byte itself is kept.
      it = before + 1;
      continue;
    }
    std::optional<std::uint8_t> b;
    if (cp >= 0xA0 && cp <= 0xFF) {
      b = static_cast<std::uint8_t>(cp);
    } else {
      // Finds the byte by searching the decoding table backwards: U+20AC is entry 0, so byte 0x80.
      // U+0080 is not in the table and ends up as '?' with exact false.
      for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) b = static_cast<std::uint8_t>(0x80 + i);
      }
    }
    exact = exact && b.has_value();
    out.push_back(b.value_or('?'));
  }
  return {std::move(out), exact};
}

}  // namespace

// Drops the exactness flag, so a lost character shows only as '?', and no mark is ever added.
Bytes encode_windows_1252(std::string_view text) { return to_windows_1252(text).first; }

Bytes encode_text(std::string_view text) {
  auto [bytes, exact] = to_windows_1252(text);
  auto begins = [&](std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  // The code points U+00FF U+00FE, for instance, encode exactly as FF FE, which decode_text would
  // take for UTF-16.
  if (exact && !begins({0xEF, 0xBB, 0xBF}) && !begins({0xFF, 0xFE}) && !begins({0xFE, 0xFF})) return bytes;
  // The code page lacks a character of the text, or its bytes would be taken for a byte-order
  // mark when read back: store the text as UTF-8 behind the UTF-8 mark, which reads back as the
  // same text.
  std::string utf8_text(text);
  // Stray bytes survive only on the path above; here they turn into U+FFFD so that the marked
  // payload is valid UTF-8.
  if (!utf8::is_valid(utf8_text.begin(), utf8_text.end())) {
    utf8_text = utf8::replace_invalid(utf8_text, static_cast<std::uint32_t>(kReplacement));
  }
  Bytes out{0xEF, 0xBB, 0xBF};
  out.insert(out.end(), utf8_text.begin(), utf8_text.end());
  return out;
}

// The top bits of the first byte give the size: 0 means one byte with 7 value bits, 10 two bytes
// with 14, 11 four bytes with 30. The bytes 80 C8 read as (0 << 8) | 0xC8 = 200.
BinResult<void> CompressedU32::read(Reader& r, std::uint32_t& m) {
  auto b0 = r.u8();
  if (!b0) return std::unexpected(std::move(b0.error()));
  if (*b0 < 0x80) {
    m = *b0;
    return {};
  }
  auto b1 = r.u8();
  if (!b1) return std::unexpected(std::move(b1.error()));
  if ((*b0 & 0x40) == 0) {
    m = (static_cast<std::uint32_t>(*b0 & 0x3F) << 8) | *b1;
    return {};
  }
  auto w = r.u16();
  if (!w) return std::unexpected(std::move(w.error()));
  // The first two bytes are the high half, most significant first; the low half takes whatever
  // byte order the reader's u16 has.
  m = (static_cast<std::uint32_t>(*b0 & 0x3F) << 24) | (static_cast<std::uint32_t>(*b1) << 16) | *w;
  return {};
}

BinResult<void> CompressedU32::write(Writer& w, const std::uint32_t& v) {
  // Two of the 32 bits hold the size tag, so larger values are refused before anything is written.
  if (v >= 0x40000000u) {
    return std::unexpected(BinError::custom(w.pos(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (v < 0x80) {
    w.u8(static_cast<std::uint8_t>(v));
  } else if (v <= 0x3FFF) {
    w.u8(static_cast<std::uint8_t>((v >> 8) | 0x80));
    w.u8(static_cast<std::uint8_t>(v & 0xFF));
  } else {
    w.u8(static_cast<std::uint8_t>((v >> 24) | 0xC0));
    w.u8(static_cast<std::uint8_t>((v >> 16) & 0xFF));
    w.u16(static_cast<std::uint16_t>(v & 0xFFFF));
  }
  return {};
}

BinResult<void> PascalString16Aligned::read(Reader& r, std::string& m) {
  auto len16 = r.u16();
  if (!len16) return std::unexpected(std::move(len16.error()));
  std::uint64_t len = *len16;
  // 0xFFFF is no length but a marker that a 32-bit length follows.
  if (len == 0xFFFF) {
    auto len32 = r.u32();
    if (!len32) return std::unexpected(std::move(len32.error()));
    len = *len32;
  }
  // Capping at one byte more than remains keeps an oversized length too large for the reader,
  // while the cast to size_t cannot cut it down to a small one.
  auto bytes = r.take(static_cast<std::size_t>(std::min<std::uint64_t>(len, r.remaining() + 1)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto b = *bytes;
  while (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
  // Trimming the zeros only shrank the view b; the reader already stands behind the full counted
  // length, and the padding is skipped from there.
  r.align(4);
  m = decode_text(b);
  return {};
}

BinResult<void> PascalString16Aligned::write(Writer& w, const std::string& m) {
  auto bytes = encode_text(m);
  // A size of exactly 0xFFFF must take the long form too, or read would mistake it for the marker.
  if (bytes.size() >= 0xFFFF) {
    w.u16(0xFFFF);
    w.u32(static_cast<std::uint32_t>(bytes.size()));
  } else {
    w.u16(static_cast<std::uint16_t>(bytes.size()));
  }
  w.put_bytes(bytes);
  w.align(4);
  return {};
}

BinResult<void> SevenBitLengthString::read(Reader& r, std::string& m) {
  std::uint64_t len = 0;
  for (int i = 0;; ++i) {
    auto b = r.u8();
    if (!b) return std::unexpected(std::move(b.error()));
    // Seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300.
    len |= static_cast<std::uint64_t>(*b & 0x7F) << (7 * i);
    if ((*b & 0x80) == 0) break;
    // A fifth byte may end the length but not continue it. Five groups make 35 bits, hence the
    // 64-bit len.
    if (i == 4) {
      return std::unexpected(BinError::assertion(r.pos(), "invalid .NET BinaryReader string length"));
    }
  }
  auto bytes = r.take(static_cast<std::size_t>(std::min<std::uint64_t>(len, r.remaining() + 1)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  m = decode_text(*bytes);
  return {};
}

BinResult<void> SevenBitLengthString::write(Writer& w, const std::string& m) {
  auto bytes = encode_text(m);
  auto len = static_cast<std::uint32_t>(bytes.size());
  // The body runs at least once, so an empty string still writes its single zero length byte.
  do {
    std::uint8_t b = len & 0x7F;
    len >>= 7;
    if (len != 0) b |= 0x80;
    w.u8(b);
  } while (len != 0);
  w.put_bytes(bytes);
  return {};
}

BinResult<void> NibbleSwappedString::read(Reader& r, std::string& m) {
  auto len = r.u16();
  if (!len) return std::unexpected(std::move(len.error()));
  auto bytes = r.take(*len);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Works on a copy, leaving the reader's bytes as they are.
  Bytes plain(bytes->begin(), bytes->end());
  // Swapping is its own inverse, so write uses the same step: 0x41 gives 0x410 | 0x04, and the
  // cast keeps 0x14.
  for (auto& b : plain) b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
  m = decode_text(plain);
  return {};
}

BinResult<void> NibbleSwappedString::write(Writer& w, const std::string& m) {
  auto bytes = encode_text(m);
  // There is no long form here, so 0xFFFF is an ordinary length and the largest one.
  if (bytes.size() > 0xFFFF) {
    return std::unexpected(BinError::custom(w.pos(), "string too long for a u16 length"));
  }
  w.u16(static_cast<std::uint16_t>(bytes.size()));
  for (auto& b : bytes) b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
  w.put_bytes(bytes);
  return {};
}

BinResult<void> CompressedLengthString::read(Reader& r, std::string& m) {
  std::uint32_t len = 0;
  if (auto res = CompressedU32::read(r, len); !res) return res;
  auto bytes = r.take(len);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  m = decode_text(*bytes);
  return {};
}

BinResult<void> CompressedLengthString::write(Writer& w, const std::string& m) {
  auto bytes = encode_text(m);
  // Checked before the cast below: a size of 2^32 + 5 would narrow to 5 and pass the check in
  // CompressedU32::write.
  if (bytes.size() > 0x3FFFFFFF) {
    return std::unexpected(BinError::custom(w.pos(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (auto res = CompressedU32::write(w, static_cast<std::uint32_t>(bytes.size())); !res) return res;
  w.put_bytes(bytes);
  return {};
}

BinResult<void> Utf16String::read(Reader& r, std::string& m) {
  std::uint32_t units = 0;
  if (auto res = CompressedU32::read(r, units); !res) return res;
  // The prefix counts 16-bit units, neither bytes nor characters; U+1F600 counts as two.
  auto bytes = r.take(static_cast<std::size_t>(units) * 2);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  m = decode_utf16(*bytes, true);
  return {};
}

BinResult<void> Utf16String::write(Writer& w, const std::string& m) {
  std::u16string units;
  // utf8to16 throws on malformed input, so bad sequences are replaced by U+FFFD first.
  if (utf8::is_valid(m.begin(), m.end())) {
    utf8::utf8to16(m.begin(), m.end(), std::back_inserter(units));
  } else {
    const auto fixed = utf8::replace_invalid(m, static_cast<std::uint32_t>(kReplacement));
    utf8::utf8to16(fixed.begin(), fixed.end(), std::back_inserter(units));
  }
  if (units.size() > 0x3FFFFFFF) {
    return std::unexpected(BinError::custom(w.pos(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (auto res = CompressedU32::write(w, static_cast<std::uint32_t>(units.size())); !res) return res;
  for (char16_t u : units) w.u16(static_cast<std::uint16_t>(u));
  return {};
}

}  // namespace kestrine_common::bin
