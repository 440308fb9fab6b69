#include "kestrine_dat/utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::byte_list;
using kestrine_test::bytes_of;


TEST(Lrs, DecodesLiteralsAndBackReferences) {
  EXPECT_EQ(decompress_lrs(byte_list({4, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD})), byte_list({0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(decompress_lrs(byte_list({6, 0, 0, 0, 0x10, 'A', 'B', 'C', 0x03, 0x01})), bytes_of("ABCABC"));
  // Overlapping reference repeats its pattern.
  EXPECT_EQ(decompress_lrs(byte_list({7, 0, 0, 0, 0x40, 'x', 0x01, 0x04})), bytes_of("xxxxxxx"));
}

TEST(Lrs, ShortAndEmptyInputs) {
  EXPECT_EQ(decompress_lrs({}), Bytes{});
  for (const auto& in : {byte_list({1}), byte_list({1, 2}), byte_list({1, 2, 3})}) EXPECT_EQ(decompress_lrs(in), in);
  EXPECT_EQ(decompress_lrs(byte_list({0, 0, 0, 0, 0, 'a'})), Bytes{});
  EXPECT_EQ(decompress_lrs(byte_list({9, 0, 0, 0})), Bytes{});
}

TEST(Lrs, MalformedStreamsEndEarlyWithoutFailing) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {byte_list({8, 0, 0, 0, 0x80, 0x01, 0x00}), {}},                  // back-reference into empty output
      {byte_list({8, 0, 0, 0, 0x00, 'a', 'b'}), bytes_of("ab")},        // stream runs out
      {byte_list({8, 0, 0, 0, 0x00}), {}},                              // flag byte, then nothing
      {byte_list({8, 0, 0, 0, 0x40, 'a', 0x01}), bytes_of("a")},        // reference cut after one byte
      {byte_list({8, 0, 0, 0, 0x40, 'a', 0x00, 0x00}), bytes_of("a")},  // offset 0 ends decoding
      {byte_list({3, 0, 0, 0, 0x40, 'a', 0x01, 0x0F}), bytes_of("aaa")},  // stops at the expected size
      // An offset reaching before the start reads from position 0 while the output is short.
      {byte_list({5, 0, 0, 0, 0x20, 'a', 'b', 0x05, 0x01}), bytes_of("abaaa")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decompress_lrs(c.in), c.out);
    EXPECT_EQ(lrs_decoded_size(c.in), c.out.size());
  }
}

TEST(Lrs, AHugeClaimedSizeDoesNotAllocateForIt) {
  auto out = decompress_lrs(byte_list({0xFF, 0xFF, 0xFF, 0x7F, 0x00, 'a', 'b'}));
  EXPECT_EQ(out, bytes_of("ab"));
  EXPECT_LE(out.capacity(), 256u);
}

// Any stream, well formed or not, long or short, decodes as the scheme reads item by item:
// a flag byte for every eight items (high bit first), a set bit a back-reference of 12 bits of
// offset and 4 of length less 2, which takes each byte `offset` back (or the first byte, while
// the output is shorter); an offset of 0, a reference before any output, or the stream running
// out ends it; the output stops at the stated size, or 17 bytes per stream byte.
TEST(Lrs, AnyStreamDecodesAsItemByItem) {
  auto reference = [](const Bytes& s) {
    if (s.size() < 4) return s;
    std::uint32_t stated = 0;
    std::memcpy(&stated, s.data(), 4);
    const std::size_t cap = std::min<std::uint64_t>(stated, (s.size() - 4) * std::uint64_t{17});
    Bytes out;
    std::size_t i = 4;
    while (i < s.size() && out.size() < cap) {
      const unsigned flag = s[i++];
      for (unsigned bit = 0x80; bit != 0 && out.size() < cap; bit >>= 1) {
        if ((flag & bit) == 0) {
          if (i >= s.size()) return out;
          out.push_back(s[i++]);
          continue;
        }
        if (i + 2 > s.size()) return out;
        const std::size_t offset = s[i] | ((s[i + 1] & 0xF0u) << 4);
        const std::size_t length = std::min<std::size_t>((s[i + 1] & 0x0Fu) + 2, cap - out.size());
        i += 2;
        if (offset == 0 || out.empty()) return out;
        for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - std::min(offset, out.size())]);
      }
    }
    return out;
  };
  std::mt19937_64 rng(17);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // Mostly literals and near references, with some far, zero and cut ones.
    Bytes s(4);
    const auto stated = static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % 5000 : 1u << 20);
    std::memcpy(s.data(), &stated, 4);
    const std::size_t items = rng() % 3000;
    for (std::size_t n = 0; n < items; n += 8) {
      const auto flag = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
      s.push_back(flag);
      for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
        if ((flag & bit) == 0) {
          s.push_back(static_cast<std::uint8_t>(rng()));
          continue;
        }
        const std::size_t offset = rng() % 50 == 0 ? 0 : rng() % 2 ? 1 + rng() % 16 : rng() % 4096;
        s.push_back(static_cast<std::uint8_t>(offset));
        s.push_back(static_cast<std::uint8_t>(((offset >> 4) & 0xF0) | (rng() % 16)));
      }
    }
    s.resize(s.size() - (rng() % 2 ? rng() % 3 : 0));
    const Bytes want = reference(s);
    EXPECT_EQ(decompress_lrs(s), want);
    Bytes into(lrs_buffer_size(s));
    into.resize(decompress_lrs_to(s, into.data()));
    EXPECT_EQ(into, want);
    EXPECT_EQ(lrs_decoded_size(s), want.size());
  }
}

TEST(Lrs, CompressorOutputDecompressesExactly) {
  std::mt19937_64 rng(7);
  std::vector<Bytes> inputs = {{}, byte_list({1}), bytes_of("abcabcabcabcabcabcabcabc"), Bytes(100000, 0x5A),
                               kestrine_test::random_bytes(rng, 10000)};
  Bytes text;
  for (int i = 0; i < 5000; ++i) {
    auto word = "word" + std::to_string(rng() % 300) + " ";
    text.insert(text.end(), word.begin(), word.end());
  }
  inputs.push_back(text);
  for (const auto& in : inputs) {
    auto packed = compress_lrs(in);
    EXPECT_EQ(decompress_lrs(packed), in) << in.size();
  }
  EXPECT_LT(compress_lrs(text).size(), text.size() / 2);
}

TEST(StringHash, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t hash;
  };
  for (const auto& c : {Case{"", 0}, Case{"A", 0x41}, Case{"a", 0x61}, Case{"WalkForward", 0x0085473E},
                        Case{"NonCombat", 0x0A59B42C}, Case{"\u00E9", 0x0FFFFFE9}}) {
    EXPECT_EQ(string_hash(c.text), c.hash) << c.text;
  }
}

TEST(PositionalRead, InMemoryBounds) {
  Bytes data(10, 1);
  Bytes buf(4);
  auto past = FileExtPolyfill::read_exact_at_compat(std::span<const std::uint8_t>(data), buf, 8);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "positional read past end of in-memory buffer");
  EXPECT_EQ(past.error().kind, IoKind::UnexpectedEof);
  auto overflow = FileExtPolyfill::read_exact_at_compat(std::span<const std::uint8_t>(data), buf, ~0ull - 1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "offset+len overflow");
  EXPECT_EQ(overflow.error().kind, IoKind::InvalidInput);
  EXPECT_TRUE(FileExtPolyfill::read_exact_at_compat(std::span<const std::uint8_t>(data), buf, 6));
}

TEST(PositionalRead, FileReadsDoNotMoveThePosition) {
  kestrine_test::TempDir dir;
  kestrine_test::write_file(dir / "f", bytes_of("0123456789"));
  auto f = ReadOnlyFile::open(dir / "f").value();
  Bytes buf(3);
  ASSERT_TRUE(FileExtPolyfill::read_exact_at_compat(f, buf, 4));
  EXPECT_EQ(buf, bytes_of("456"));
  auto eof = FileExtPolyfill::read_exact_at_compat(f, buf, 8);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), 0);
}

TEST(PortalPath, EnvironmentVariableWinsWhenThePathExists) {
  kestrine_test::TempDir dir;
  kestrine_test::write_file(dir / "portal.dat", bytes_of("x"));
  ::setenv("KESTRINE_PORTAL_DAT", (dir / "portal.dat").c_str(), 1);
  EXPECT_EQ(get_portal_dat_path(), dir / "portal.dat");
  ::setenv("KESTRINE_PORTAL_DAT", (dir / "missing.dat").c_str(), 1);
  auto fallback = get_portal_dat_path();
  EXPECT_NE(fallback, std::optional(dir / "missing.dat"));
  ::unsetenv("KESTRINE_PORTAL_DAT");
}

TEST(SpellComponents, StringHash) {
  EXPECT_EQ(spellbase_string_hash(""), 0u);
  EXPECT_EQ(spellbase_string_hash("A"), 65u);
  EXPECT_EQ(string_hash("WalkForward"), 8734526u);
  for (const char* text : {"Strength Other I", "WalkForward"}) {
    EXPECT_NE(spellbase_string_hash(text), string_hash(text)) << text;
    EXPECT_LT(spellbase_string_hash(text), 0x10000000u) << text;
  }
  // The top bits fold back in: "AAAAAAAA" (eight bytes) has shifted 'A' into the top nibble.
  std::uint32_t h = 0;
  for (int i = 0; i < 8; ++i) {
    h = (h << 4) + 'A';
    if (auto top = h & 0xF0000000u) h = (h & 0x0FFFFFFFu) ^ (top >> 24);
  }
  EXPECT_EQ(spellbase_string_hash("AAAAAAAA"), h);
  // Bytes above 0x7F count as negative: 0xE9 is -23, 0xFFFFFFE9 folded to 28 bits.
  EXPECT_EQ(spellbase_string_hash("\xC3\xA9"), (0x0FFFFFE9u ^ 0xF0u));
}

TEST(SpellComponents, DescramblesWithTheKeyOfNameAndDescription) {
  const std::string name = "Test Spell I";
  const std::string description = "Increases the target's Strength by 10 points.";
  const auto k = spellbase_string_hash(name) + spellbase_string_hash(description);
  EXPECT_EQ(decrypt_spell_components(name, description, {k + 1, k + 7, k + 33, k + 44, k + 49, 0, 0, 0}),
            (std::vector<std::uint32_t>{1, 7, 33, 44, 49}));
  // A slot equal to the key descrambles to 0 and is dropped; an empty slot is dropped; a
  // difference of 199 or more keeps its low byte.
  EXPECT_EQ(decrypt_spell_components(name, description, {k, 0, k + 199, k + 0x1234, k + 198, 0, 0, 0}),
            (std::vector<std::uint32_t>{199 & 0xFF, 0x34, 198}));
  // A difference whose low byte is 0 is dropped too; slots below the key wrap around.
  EXPECT_EQ(decrypt_spell_components(name, description, {k + 0x300, k - 1, 0, 0, 0, 0, 0, 0}),
            (std::vector<std::uint32_t>{0xFF}));
}

