/*
 * Checks the binary codecs, the reader and writer cursors and the record descriptions of
 * kestrine_common::bin against literal byte strings. Single codecs run through read_as and
 * write_as, while the small records declared here run through pack, unpack and read. A record
 * lists its fields once in fields(), and that one list drives both directions, so the tuple's
 * order is the byte order and a count or flag must come before the part that depends on it.
 * Failing inputs are checked for the kind of error, the fields named in its contexts and the place
 * where the cursor is left. The tests share no state and can run in any order.
 */
#include "kestrine_common/binio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec_checks.hpp"

namespace bin = kestrine_common::bin;
using bin::Bytes;

using kestrine_test::b;
using kestrine_test::read_as;
using kestrine_test::write_as;

TEST(CompressedU32, RoundTripsInTheShortestForm) {
  struct Case {
    std::uint32_t value;
    std::size_t width;
  };
  // Neighbouring cases sit on either side of a width change: 7 bits of value fit one byte, 14 bits
  // two and 30 bits four. 0x7F is therefore the last one-byte value and 0x3FFF the last two-byte
  // one.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{0x7F, 1}, Case{0x80, 2}, Case{0x3FFF, 2}, Case{0x4000, 4},
                 Case{0x3FFFFFFF, 4}}) {
    auto raw = write_as<bin::CompressedU32>(c.value);
    EXPECT_EQ(raw.size(), c.width) << c.value;
    EXPECT_EQ((read_as<bin::CompressedU32, std::uint32_t>(raw).value()), c.value);
  }
}

TEST(CompressedU32, DecodesStoredForms) {
  // The top bit of the first byte marks the two-byte form and its other bits are the high part, so
  // 0x81 gives 0x01 and the next byte is the low part.
  EXPECT_EQ((read_as<bin::CompressedU32, std::uint32_t>(b({0x81, 0x02})).value()), 0x0102u);
  // With both top bits set the value takes four bytes: 0xC1 0x02 is the high half 0x0102, and 0x04
  // 0x03 is the low half in little-endian order, 0x0304.
  EXPECT_EQ((read_as<bin::CompressedU32, std::uint32_t>(b({0xC1, 0x02, 0x04, 0x03})).value()), 0x01020304u);
  // The first byte alone tells how long the number is, so a missing remainder is reported as end
  // of data and not as a shorter number.
  EXPECT_TRUE((read_as<bin::CompressedU32, std::uint32_t>(b({0x81})).error().is_eof()));
  EXPECT_TRUE((read_as<bin::CompressedU32, std::uint32_t>(b({0xC1, 0x02, 0x04})).error().is_eof()));
}

TEST(CompressedU32, RefusesValuesAbove30BitsAndWritesNothing) {
  bin::Writer w;
  // This is the smallest value that needs bit 30, and in the four-byte form the top two bits are
  // taken by the width mark.
  auto res = bin::CompressedU32::write(w, 0x40000000u);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), bin::BinError::Kind::Custom);
  EXPECT_EQ(res.error().message(), "u32 value too large for compressed format (>30 bits)");
  // The range must be checked before the first byte goes out; otherwise a refused value would
  // leave half a number in the buffer.
  EXPECT_TRUE(w.bytes().empty());
}

TEST(CompressedU32, WriterOverwritesAtTheCursor) {
  bin::Writer w;
  w.u32(0xFFFFFFFF);
  w.seek(1);
  // 0x81 needs the two-byte form 0x80 0x81. Written at offset 1 it replaces the middle bytes and
  // leaves the last 0xFF alone, so the write does not cut the buffer at the cursor.
  ASSERT_TRUE(bin::CompressedU32::write(w, 0x81));
  EXPECT_EQ(w.bytes(), b({0xFF, 0x80, 0x81, 0xFF}));
}

TEST(PString, LengthsAlignAbsolutely) {
  std::uint64_t end = 0;
  // The two-byte length and the text together are filled up to a multiple of four. An empty text
  // ends at 2 and skips two bytes whatever they hold, here 0xEE; "Hello" ends at 7 and skips one.
  EXPECT_EQ((read_as<bin::PascalString16Aligned, std::string>(b({0, 0, 0xEE, 0xEE}), &end).value()), "");
  EXPECT_EQ(end, 4u);
  EXPECT_EQ((read_as<bin::PascalString16Aligned, std::string>(b({5, 0, 'H', 'e', 'l', 'l', 'o', 0}), &end).value()),
            "Hello");
  EXPECT_EQ(end, 8u);
  // All trailing zeros are dropped, not only one.
  EXPECT_EQ((read_as<bin::PascalString16Aligned, std::string>(b({4, 0, 'A', 'B', 0, 0}), &end).value()), "AB");
}

TEST(PString, ShortStringsAreFollowedByTheNextField) {
  // Lengths 0 to 3 cover every remainder of four: with the two-byte length they end at 2, 3, 4 and
  // 5, which need 2, 1, 0 and 3 bytes of padding.
  for (std::string s : {"", "a", "ab", "abc"}) {
    bin::Writer w;
    ASSERT_TRUE(bin::PascalString16Aligned::write(w, s));
    // A number right behind the string shows a disagreement over padding between write and read,
    // since it would come back shifted.
    w.u32(0xC0FFEE);
    bin::Reader r(w.bytes());
    std::string got;
    ASSERT_TRUE(bin::PascalString16Aligned::read(r, got));
    EXPECT_EQ(got, s);
    EXPECT_EQ(r.pos() % 4, 0u);
    EXPECT_EQ(r.u32().value(), 0xC0FFEEu);
  }
}

TEST(PString, LongLengthsTakeTheEscape) {
  // 0xFFFF is the first length that needs the long form, because as a short length it would be the
  // same two bytes as the escape mark.
  for (std::size_t n : {std::size_t{0xFFFF}, std::size_t{65536}}) {
    std::string s(n, 'x');
    auto raw = write_as<bin::PascalString16Aligned>(s);
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0xFF);
    std::uint32_t len = 0;
    // The four-byte length follows the two escape bytes, so it starts at offset 2 and is copied
    // out rather than read through a misaligned pointer.
    std::memcpy(&len, raw.data() + 2, 4);
    EXPECT_EQ(len, n);
    EXPECT_EQ((read_as<bin::PascalString16Aligned, std::string>(raw).value()), s);
  }
  // 65536 is stored low byte first as 00 00 01 00 from offset 2, so its one non-zero byte lands at
  // index 4.
  EXPECT_EQ(write_as<bin::PascalString16Aligned>(std::string(65536, 'x'))[4], 0x01);
}

TEST(PString, LengthBeyondTheDataIsEndOfData) {
  // The length asks for nine bytes and two are there. The second input does the same through the
  // escape, with a length of 0xFFFFFFFF and one byte behind it.
  EXPECT_TRUE((read_as<bin::PascalString16Aligned, std::string>(b({9, 0, 'a', 'b'})).error().is_eof()));
  EXPECT_TRUE((
      read_as<bin::PascalString16Aligned, std::string>(b({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})).error().is_eof()));
}

TEST(DotNetString, ReadsSevenBitLengths) {
  std::uint64_t end = 0;
  // The 0xAA behind the text must stay unread: this form has no padding, so the end is one length
  // byte plus five characters.
  EXPECT_EQ((read_as<bin::SevenBitLengthString, std::string>(b({5, 'H', 'e', 'l', 'l', 'o', 0xAA}), &end).value()),
            "Hello");
  EXPECT_EQ(end, 6u);
  std::string long_text(300, 'z');
  auto raw = write_as<bin::SevenBitLengthString>(long_text);
  // 300 is 2 * 128 + 44. The low seven bits, 0x2C, go first with the continuation bit 0x80 added,
  // giving 0xAC, and the remaining 2 follows.
  EXPECT_EQ(raw[0], 0xAC);
  EXPECT_EQ(raw[1], 0x02);
  EXPECT_EQ((read_as<bin::SevenBitLengthString, std::string>(raw).value()), long_text);
}

TEST(DotNetString, FiveContinuationBytesAreRefused) {
  // Five groups of seven bits already cover more than a 32-bit length, so a fifth byte that still
  // announces another is malformed. The sixth byte is present, which shows that the refusal is not
  // an end of data.
  auto err = read_as<bin::SevenBitLengthString, std::string>(b({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})).error();
  EXPECT_EQ(err.kind(), bin::BinError::Kind::Assert);
  EXPECT_EQ(err.message(), "invalid .NET BinaryReader string length");
}

TEST(ObfuscatedString, SwapsNibbles) {
  // 'A' is 0x41 and is stored as 0x14. The two length bytes in front are plain and not swapped.
  EXPECT_EQ((read_as<bin::NibbleSwappedString, std::string>(b({2, 0, 0x14, 0x24})).value()), "AB");
  EXPECT_EQ(write_as<bin::NibbleSwappedString>(std::string("AB")), b({2, 0, 0x14, 0x24}));
}

TEST(Text, EveryWindows1252ByteDecodesAndEncodesBack) {
  Bytes all;
  // The run begins 1, 2, 3, which matches no byte-order mark, so the whole range is decoded as
  // Windows-1252.
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  auto text = bin::decode_text(all);
  EXPECT_EQ(bin::encode_windows_1252(text), all);
  // 0x80 is the euro sign in this code page. 0x81 has no character assigned there, and it becomes
  // the control character of the same number so that it can be encoded back without loss.
  EXPECT_EQ(bin::decode_text(b({0x80})), "\u20AC");
  EXPECT_EQ(bin::decode_text(b({0x81})), "\u0081");
  EXPECT_EQ(bin::decode_text(b({0xE9})), "\u00E9");
}

TEST(Text, ByteOrderMarksSelectTheEncoding) {
  struct Case {
    Bytes raw;
    std::string text;
  };
  const std::vector<Case> cases = {
      {b({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), "\u00E9"},
      {b({0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {b({0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi"},
      {b({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
      {b({0xFF, 0xFE, 0x3D, 0xD8}), "\uFFFD"},          // unpaired surrogate
      {b({0xEF, 0xBB, 0xBF, 0xC3}), "\uFFFD"},          // cut UTF-8
      {b({0xFF, 0xFE, 'h', 0, 'i'}), "h\uFFFD"},        // odd trailing byte
  };
  // The mark picks the encoding and does not appear in the text. Surrogates D83D and DE00 join to
  // U+1F600, while the same high surrogate alone, a cut UTF-8 sequence or an odd last byte becomes
  // U+FFFD instead of an error.
  for (const auto& c : cases) EXPECT_EQ(bin::decode_text(c.raw), c.text);
}

namespace {
// Packs to six bytes, two for `a` and four for `b`, with no gap between them, although the struct
// in memory is normally padded to eight.
struct Inner {
  std::uint16_t a = 0;
  std::uint32_t b = 0;
  static constexpr std::string_view record_name = "Inner";
  static constexpr auto fields() { return std::tuple{bin::field("a", &Inner::a), bin::field("b", &Inner::b)}; }
};
// Mixes a plain number, an aligned string, a counted list of records and a counted map, so one
// test covers how they follow each other in a buffer.
struct Outer {
  std::uint8_t tag = 0;
  std::string name;
  std::vector<Inner> items;
  std::map<std::uint32_t, std::uint16_t> table;
  static constexpr std::string_view record_name = "Outer";
  static constexpr auto fields() {
    // A field without a template argument is read by the default form for its type; naming a codec
    // replaces that form for this one field.
    return std::tuple{bin::field("tag", &Outer::tag), bin::field<bin::PascalString16Aligned>("name", &Outer::name),
                      bin::field<bin::U32CountList<>>("items", &Outer::items),
                      bin::field<bin::CompressedCountMap<>>("table", &Outer::table)};
  }
};
}  // namespace

TEST(Records, OneDescriptionReadsAndWrites) {
  // The map is given key 9 before key 2, but std::map holds them sorted, so key 2 is written
  // first.
  Outer o{7, "ab", {{1, 2}, {3, 4}}, {{9, 1}, {2, 5}}};
  auto raw = bin::pack(o).value();
  // tag, then the string aligned from the start of the buffer (position 1 -> 8).
  EXPECT_EQ(raw.size(), 1u + 2 + 2 + 3 + 4 + 2 * 6 + 1 + 2 * 6);
  auto back = bin::unpack<Outer>(raw).value();
  EXPECT_EQ(back.name, "ab");
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[1].b, 4u);
  EXPECT_EQ(back.table, o.table);
  // Packing the result again compares every field at once, including those not checked one by one
  // above.
  EXPECT_EQ(bin::pack(back).value(), raw);
}

TEST(Records, FailureCarriesContextsInnermostFirstAndRestoresTheCursor) {
  Outer o{7, "ab", {{1, 2}, {3, 4}}, {}};
  auto raw = bin::pack(o).value();
  // The full 25 bytes end with the four bytes of `b` and the empty map's one-byte count, so
  // dropping five leaves the second item's `a` as the last field present.
  raw.resize(raw.size() - 5);  // cut inside the second item's `b`
  bin::Reader r(raw);
  r.seek(0);
  auto res = bin::read<Outer>(r);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is_eof());
  // Contexts are added while the error travels outwards: first the field of Inner that ran short,
  // then the field of Outer that was reading the list.
  ASSERT_EQ(res.error().contexts().size(), 2u);
  EXPECT_EQ(res.error().contexts()[0].field, "b");
  EXPECT_EQ(res.error().contexts()[0].record, "Inner");
  EXPECT_EQ(res.error().contexts()[1].field, "items");
  EXPECT_EQ(res.error().contexts()[1].record, "Outer");
  const auto text = res.error().to_string();
  // Searching backwards from position 0 can match at the very start only, so this checks that the
  // message begins with the cause.
  EXPECT_EQ(text.rfind("failed to fill whole buffer", 0), 0u) << text;
  EXPECT_NE(text.find("While parsing field 'b' in Inner"), std::string::npos);
  // A failed record read puts the cursor back where the record began, so a caller can try another
  // reading from the same place.
  EXPECT_EQ(r.pos(), 0u);
}

TEST(Records, WildCountsFailWithoutAllocatingForThem) {
  // A count of 0xFFFFFFFF items followed by nothing: end of data, not an allocation failure.
  Bytes raw = b({1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  // The tag and the empty string fill four bytes and the list count is zero. The four 0xFF bytes
  // are then read as the map's compressed count, 0x3FFFFFFF pairs with nothing behind them.
  auto res = bin::unpack<Outer>(raw);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is_eof());
  std::vector<Inner> v;
  bin::Reader r(raw);
  ASSERT_FALSE(bin::read_n(r, 1u << 31, v));
  // Storage must grow with the data and not with the count. Room for 2^31 items is asked for, but
  // the twelve bytes here bound the capacity to 13.
  EXPECT_LE(v.capacity(), raw.size() + 1);
}

TEST(Records, RepeatedMapKeysKeepTheLastValue) {
  bin::Writer w;
  // The bytes are written by hand because a std::map could not hold key 5 twice. A count of 2 in
  // compressed form is the single byte 2.
  w.u8(2);
  w.u32(5);
  w.u16(1);
  w.u32(5);
  w.u16(2);
  bin::Reader r(w.bytes());
  std::map<std::uint32_t, std::uint16_t> m;
  ASSERT_TRUE(bin::CompressedCountMap<>::read(r, m));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(5), 2);
}

TEST(Records, FlatMapsReadAndWriteAsStdMapsDo) {
  // Ascending, out of order and repeated keys, each through the counted map form and the hash
  // table: a flat map holds what std::map holds and writes the same bytes.
  const std::vector<Bytes> smart_maps = {
      b({2, 1, 0, 0, 0, 7, 0, 2, 0, 0, 0, 8, 0}),
      b({3, 9, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 5, 0, 0, 0, 3, 0}),
      b({3, 5, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 5, 0, 0, 0, 3, 0}),
      b({0}),
  };
  using Tree = std::map<std::uint32_t, std::uint16_t>;
  using Flat = kestrine_common::FlatMap<std::uint32_t, std::uint16_t>;
  // The keys run 1, 2 in the first input, 9, 2, 5 in the second and 5, 2, 5 in the third, where
  // the last pair wins and 5 ends up with 3. The last input is an empty map.
  for (const auto& raw : smart_maps) {
    auto tree = read_as<bin::CompressedCountMap<>, Tree>(raw);
    auto flat = read_as<bin::CompressedCountMap<>, Flat>(raw);
    ASSERT_TRUE(tree);
    ASSERT_TRUE(flat);
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
    // Copying both maps into vectors of pairs compares the order of iteration as well as the
    // contents.
    EXPECT_EQ(Pairs(flat->begin(), flat->end()), Pairs(tree->begin(), tree->end()));
    EXPECT_EQ(write_as<bin::CompressedCountMap<>>(*flat), write_as<bin::CompressedCountMap<>>(*tree));
  }
  // A short pair fails as it does for std::map.
  auto cut = read_as<bin::CompressedCountMap<>, Flat>(b({2, 1, 0, 0, 0, 7, 0, 2, 0}));
  // The count promises two pairs, but only two of the second pair's six bytes are there.
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
}

TEST(Records, FixedSizeRecordsCutShortNameTheirField) {
  // Inner is all plain numbers (read in one piece when its bytes are there); cut inside any of
  // its fields, alone or in a list, the failure names that field and the cursor goes back.
  const Inner one{0x0102, 0x03040506};
  const auto raw = bin::pack(one).value();
  // Fixes the layout that the cuts below rely on: `a` in bytes 0 and 1, `b` in bytes 2 to 5, both
  // low byte first.
  ASSERT_EQ(raw, b({2, 1, 6, 5, 4, 3}));
  // The full length is left out because it would succeed; the lengths 0 to 5 all cut the record
  // somewhere.
  for (std::size_t keep = 0; keep < raw.size(); ++keep) {
    const Bytes cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(keep));
    bin::Reader r(cut);
    auto res = bin::read<Inner>(r);
    ASSERT_FALSE(res) << keep;
    ASSERT_EQ(res.error().contexts().size(), 1u) << keep;
    // With 0 or 1 bytes kept `a` is incomplete. From 2 bytes on `a` is whole and `b` is the field
    // that runs short.
    EXPECT_EQ(res.error().contexts()[0].field, keep < 2 ? "a" : "b") << keep;
    EXPECT_EQ(r.pos(), 0u);
  }
  auto whole = bin::unpack<Inner>(raw);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->a, one.a);
  EXPECT_EQ(whole->b, one.b);
  using L = bin::U32CountList<>;
  const std::vector<Inner> list{{1, 2}, {3, 4}, {5, 6}};
  const auto list_raw = write_as<L>(list);
  EXPECT_EQ(list_raw.size(), 4u + 3 * 6);
  auto back = read_as<L, std::vector<Inner>>(list_raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(2).b, 6u);
  // Removing one byte cuts the third record's `b`. Innermost contexts come first, so index 0 names
  // that field whatever is added around it.
  const Bytes list_cut(list_raw.begin(), list_raw.end() - 1);
  auto short_list = read_as<L, std::vector<Inner>>(list_cut);
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().contexts().at(0).field, "b");
}

TEST(Cursor, WriterOverwritesExtendsAndHandsOutExactlyTheBytesWritten) {
  bin::Writer w;
  w.u32(0x04030201);
  EXPECT_EQ(w.bytes(), b({1, 2, 3, 4}));  // asked mid-way, then written on
  w.seek(1);
  w.u8(9);  // overwrite
  EXPECT_EQ(w.pos(), 2u);
  w.seek(6);  // past the end: the gap is zeros
  w.u16(0x0807);
  EXPECT_EQ(w.bytes(), b({1, 9, 3, 4, 0, 0, 7, 8}));
  // The buffer is eight bytes long here. 0x0A replaces the byte at 7 and 0x0B is appended at 8,
  // which makes nine.
  w.seek(7);
  w.u16(0x0B0A);  // overwrites one byte, extends by one
  w.zeros(300);   // beyond the buffer's first chunk
  w.u8(0xEE);
  // Taking the buffer needs an rvalue and gives up the writer's contents, so the writer is not
  // used after this.
  auto out = std::move(w).take();
  ASSERT_EQ(out.size(), 9u + 300 + 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), b({1, 9, 3, 4, 0, 0, 7, 10, 11}));
  EXPECT_EQ(out.back(), 0xEE);
  // The range leaves out the nine bytes checked above and the closing 0xEE, so exactly the 300
  // zeros remain.
  EXPECT_EQ(std::count(out.begin() + 9, out.end() - 1, 0), 300);
}

TEST(Cursor, AlignmentIsCountedFromTheStartAndMayPassTheEnd) {
  Bytes raw(6);
  bin::Reader r(raw);
  r.seek(5);
  // Position 5 is rounded up to 8 although the data ends at 6. The remaining length must then be
  // 0, as an unsigned 6 - 8 would wrap to a huge number, and the next read is an end of data.
  r.align(4);
  EXPECT_EQ(r.pos(), 8u);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(r.u8().error().is_eof());
  bin::Writer w;
  w.u8(1);
  w.align(4);
  // On the writing side alignment adds zero bytes up to the next multiple of four.
  EXPECT_EQ(w.bytes(), b({1, 0, 0, 0}));
}

// Field forms beyond the plain field, on small records of their own.
namespace {

// The bytes of `extra` are there only if bit 0 of `flags` is set. The condition looks at the
// record as read so far, so `flags` has to stay in front of it.
struct Flagged {
  std::uint8_t flags = 0;
  std::optional<std::uint32_t> extra;
  std::uint16_t tail = 0;

  static constexpr std::string_view record_name = "Flagged";
  static constexpr auto fields() {
    using namespace bin;
    return std::tuple{field("flags", &Flagged::flags),
                      when([](const Flagged& f) { return (f.flags & 1) != 0; }, field("extra", &Flagged::extra)),
                      field("tail", &Flagged::tail)};
  }
};

// The count is separated from its list by another field and two reserved bytes, so it needs a
// member to carry it from one to the other.
struct CountedApart {
  std::int32_t count = 0;
  std::uint8_t between = 0;
  std::vector<std::uint16_t> items;

  static constexpr std::string_view record_name = "CountedApart";
  static constexpr auto fields() {
    using namespace bin;
    // Writing stores the length of `items` and ignores the value in `count`. Reading keeps the
    // stored number in `count`, and it is turned into a length when the list is reached, which is
    // where a negative one is refused.
    return std::tuple{count_of("count", &CountedApart::count, &CountedApart::items),
                      field("between", &CountedApart::between), skip("_reserved", 2),
                      list_by<Auto, NegativeIsOutOfRange>("items", &CountedApart::items, &CountedApart::count)};
  }
};

// The two counts have no member. A slot number links each count to its list while the record is
// read, so the numbers 0 and 1 must match between count_slot and list_by.
struct Hidden {
  std::vector<std::uint8_t> a;
  std::vector<std::uint32_t> b;

  static constexpr std::string_view record_name = "Hidden";
  static constexpr auto fields() {
    using namespace bin;
    return std::tuple{count_slot<std::uint8_t, 0, Narrowing>("num_a", &Hidden::a),
                      count_slot<std::uint8_t, 1, Narrowing>("num_b", &Hidden::b), list_by("a", &Hidden::a, Slot<0>{}),
                      align4(), list_by("b", &Hidden::b, Slot<1>{})};
  }
};

// The record name appears in error contexts, while the shorter variant name labels this
// alternative when a union reports why none matched.
struct Long {
  double duration = 0;
  static constexpr std::string_view record_name = "Extras::Long";
  static constexpr std::string_view variant_name = "Long";
  static constexpr auto fields() { return std::tuple{bin::field("duration", &Long::duration)}; }
};
struct Short {
  float duration = 0;
  static constexpr std::string_view record_name = "Extras::Short";
  static constexpr std::string_view variant_name = "Short";
  static constexpr auto fields() { return std::tuple{bin::field("duration", &Short::duration)}; }
};
// Takes no bytes, so once its condition holds there is nothing in it that can fail.
struct Nothing {
  static constexpr std::string_view record_name = "Extras::Nothing";
  static constexpr std::string_view variant_name = "Nothing";
  static constexpr auto fields() { return std::tuple{}; }
};

// The tag decides which alternative follows, and it is read before the union so that the
// conditions can see it. The quoted text beside a condition is what a failure message shows, so it
// has to be changed together with its lambda.
struct Tagged {
  std::uint32_t tag = 0;
  std::variant<Long, Short, Nothing> extras;

  static constexpr std::string_view record_name = "Tagged";
  static constexpr auto fields() {
    using namespace bin;
    return std::tuple{
        field("tag", &Tagged::tag),
        union_field("extras", &Tagged::extras, alt<Long>([](const Tagged& t) { return t.tag == 1; }, "tag == 1"),
                    alt<Short>([](const Tagged& t) { return t.tag == 2; }, "tag == 2"),
                    alt<Nothing>([](const Tagged& t) { return t.tag != 1 && t.tag != 2; }, "tag != 1 && tag != 2"))};
  }
};

// An element without bytes: the length of the data puts no limit on how many of them a count may
// claim.
struct Empty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace

TEST(FieldForms, ConditionalPartsFollowTheFieldsReadBefore) {
  auto with = bin::unpack<Flagged>(b({1, 0x78, 0x56, 0x34, 0x12, 9, 0}));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->extra, 0x12345678u);
  EXPECT_EQ(with->tail, 9);
  auto without = bin::unpack<Flagged>(b({0, 9, 0}));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->extra);
  EXPECT_EQ(without->tail, 9);
  // An absent part leaves no gap or filler behind, so the record shrinks from seven bytes to
  // three.
  EXPECT_EQ(*bin::pack(*without), b({0, 9, 0}));
  // The flag announces four bytes and one is there, so the failure is put down to the optional
  // part and not to the field after it.
  auto cut = bin::unpack<Flagged>(b({1, 0x78}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().contexts().back().field, "extra");
}

TEST(FieldForms, CountsStoredApartFromTheirLists) {
  CountedApart rec{7, 5, {1, 2}};  // the stale count is written as the list's length
  auto raw = bin::pack(rec);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, b({2, 0, 0, 0, 5, 0, 0, 1, 0, 2, 0}));
  auto back = bin::unpack<CountedApart>(*raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count, 2);
  EXPECT_EQ(back->items, (std::vector<std::uint16_t>{1, 2}));

  // The four 0xFF bytes are a valid number, -1, so `count` itself reads well. The error appears at
  // `items`, the field that needs it as a length.
  auto negative = bin::unpack<CountedApart>(b({0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind(), bin::BinError::Kind::Assert);
  EXPECT_EQ(negative.error().message(), "count -1 out of range of usize");
  EXPECT_EQ(negative.error().contexts().back().field, "items");

  // Only one of the two reserved bytes is present. They are skipped but still have to exist, and
  // the name given to the skip is what the error reports.
  auto short_reserved = bin::unpack<CountedApart>(b({0, 0, 0, 0, 5, 0}));
  ASSERT_FALSE(short_reserved);
  EXPECT_EQ(short_reserved.error().contexts().back().field, "_reserved");
}

TEST(FieldForms, HiddenCountsAndAlignment) {
  Hidden h{{1, 2, 3}, {0xAABBCCDD}};
  auto raw = bin::pack(h);
  ASSERT_TRUE(raw);
  // Both counts come first, then the three bytes of `a`, which end at offset 5. Three zeros bring
  // the offset to 8 before the four-byte element of `b`.
  EXPECT_EQ(*raw, b({3, 1, 1, 2, 3, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
  auto back = bin::unpack<Hidden>(*raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->a, h.a);
  EXPECT_EQ(back->b, h.b);
  Hidden too_many;
  // 256 is one more than a one-byte count can hold. Cut down to a byte it would be stored as 0, so
  // the write is refused.
  too_many.a.resize(256);
  auto refused = bin::pack(too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "out of range integral type conversion attempted");
}

TEST(FieldForms, TaggedUnionsTakeTheFirstAlternativeWhoseTestHolds) {
  struct Case {
    Bytes raw;
    std::size_t index;
  };
  // The payloads are 1.0 as an eight-byte double for tag 1 and as a four-byte float for tag 2. Tag
  // 9 falls to the alternative without data.
  for (const auto& c : std::vector<Case>{{b({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 0},
                                         {b({2, 0, 0, 0, 0, 0, 0x80, 0x3F}), 1},
                                         {b({9, 0, 0, 0}), 2}}) {
    auto t = bin::unpack<Tagged>(c.raw);
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->extras.index(), c.index);
    EXPECT_EQ(*bin::pack(*t), c.raw);
  }
  // Tag 1 selects Long, but two of its eight bytes are there. The other two alternatives are ruled
  // out by their conditions, so nothing matches and the error keeps one reason for each, in the
  // order they were declared.
  auto cut = bin::unpack<Tagged>(b({1, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(cut);
  const auto& e = cut.error();
  EXPECT_EQ(e.kind(), bin::BinError::Kind::NoVariantMatch);
  EXPECT_EQ(e.contexts().back().field, "extras");
  // The context names the record that declares the union, not the field form's header.
  EXPECT_TRUE(e.contexts().back().file.ends_with("binio_test.cpp")) << e.contexts().back().file;
  EXPECT_GT(e.contexts().back().line, 0u);
  ASSERT_EQ(e.variant_names(), (std::vector<std::string>{"Long", "Short", "Nothing"}));
  // The end of data inside Long stays visible here, although the kind of the outer error is
  // NoVariantMatch.
  EXPECT_TRUE(e.variants()[0].is_eof());
  EXPECT_EQ(e.variants()[0].contexts().back().record, "Extras::Long");
  const auto text = e.to_string();
  EXPECT_NE(text.find("Short: assertion failed: `tag == 2`"), std::string::npos) << text;
  EXPECT_NE(text.find("Nothing: assertion failed: `tag != 1 && tag != 2`"), std::string::npos) << text;
}

TEST(FieldForms, CountsOfElementsThatTakeNoBytesNeitherLoopNorAllocate) {
  using L = bin::List<bin::CountLe<std::uint32_t>>;
  // A count of three is fulfilled without reading anything beyond the count itself.
  auto few = read_as<L, std::vector<Empty>>(b({3, 0, 0, 0}));
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 3u);
  // No data would ever run out while filling 0xFFFFFFFF empty elements, so the count has to be
  // refused by a limit of its own, with an error other than end of data.
  auto wild = read_as<L, std::vector<Empty>>(b({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_FALSE(wild);
  EXPECT_EQ(wild.error().kind(), bin::BinError::Kind::Custom);
  // This form stores no count: elements are read until the data ends, so four bytes give two
  // 16-bit numbers.
  auto to_end = read_as<bin::UntilEnd<>, std::vector<std::uint16_t>>(b({1, 0, 2, 0}));
  ASSERT_TRUE(to_end);
  EXPECT_EQ(*to_end, (std::vector<std::uint16_t>{1, 2}));
}

namespace {
// A record of no fixed size (its flag has a codec of its own) that SmallVec can hold.
struct Flag {
  bool on = false;
  static constexpr std::string_view record_name = "Flag";
  static constexpr auto fields() { return std::tuple{bin::field<bin::Bool<std::uint8_t>>("on", &Flag::on)}; }
};

// Reads each input as a u8-counted list into a std::vector and into a SmallVec of inline
// capacity 2: the same failures, the same elements, and the same bytes written back.
template <class E>
void expect_lists_agree(const std::vector<Bytes>& inputs) {
  using L = bin::List<bin::CountLe<std::uint8_t>>;
  for (const auto& raw : inputs) {
    // Adds the input bytes to any failure message from this pass of the loop, since the checks are
    // the same for each input.
    SCOPED_TRACE(testing::PrintToString(raw));
    std::uint64_t vec_end = 0, small_end = 0;
    auto vec = read_as<L, std::vector<E>>(raw, &vec_end);
    auto small = read_as<L, kestrine_common::SmallVec<E, 2>>(raw, &small_end);
    ASSERT_EQ(bool(vec), bool(small));
    // The end positions are compared for failing inputs too, so both containers must stop at the
    // same place.
    EXPECT_EQ(vec_end, small_end);
    if (!vec) {
      EXPECT_EQ(vec.error(), small.error());
      // A failed read leaves no list to measure or write back.
      continue;
    }
    ASSERT_EQ(vec->size(), small->size());
    const auto bytes = write_as<L>(*vec);
    EXPECT_EQ(write_as<L>(*small), bytes);
    // Only the part of the input that the list took is compared. This needs inputs already in the
    // form the writer produces, so that reading and writing give the same bytes.
    EXPECT_EQ(bytes, Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(vec_end)));
  }
}
}  // namespace

TEST(FieldForms, SmallVecsReadAndWriteAsVectorsDo) {
  // Bytes, numbers, fixed-size records and other records, each inline, just past the inline
  // capacity, cut short and with a wild count.
  expect_lists_agree<std::uint8_t>({b({0}), b({2, 7, 8}), b({3, 7, 8, 9}), b({3, 7, 8}), b({0xFF, 1})});
  expect_lists_agree<std::int16_t>({b({1, 1, 0x80}), b({3, 1, 0, 2, 0, 3, 0}), b({3, 1, 0, 2, 0, 3}), b({0xFF})});
  expect_lists_agree<Inner>({b({1, 1, 0, 2, 0, 0, 0}), b({3, 1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 0, 5, 0, 6, 0, 0, 0}),
                             b({3, 1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 0, 5, 0, 6, 0, 0}), b({0xFF, 1, 0})});
  // The flags are stored as 0 or 1 because any other true byte would be written back as 1 and fail
  // the byte comparison.
  expect_lists_agree<Flag>({b({2, 1, 0}), b({4, 1, 0, 1, 1}), b({4, 1, 0, 1}), b({0xFF, 1})});
  // There is no cut input here, as elements without bytes cannot be cut short; five of them go
  // past the inline capacity.
  expect_lists_agree<Empty>({b({0}), b({5})});
}

TEST(FieldForms, ArrayByteCountsNeverOverflow) {
  // 2^62 * 8 is 2^65, which does not fit 64 bits, so the result is empty rather than a wrapped
  // product.
  EXPECT_FALSE(bin::checked_mul(0x4000000000000000ull, 8));
  EXPECT_EQ(bin::checked_mul(3, 8), 24u);
  // A count whose byte size wraps around is end of data, not a small read.
  bin::Reader r(b({1, 2, 3, 4}));
  std::vector<std::uint64_t> v;
  // This many eight-byte numbers take 2^64 + 8 bytes, which would come out as 8 if the product
  // were allowed to wrap.
  auto res = bin::read_n(r, 0x2000000000000001ull, v);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is_eof());
}

TEST(Text, EveryTextReadsBackAsItselfThroughEveryStringCodec) {
  // Texts that look like a byte-order mark in Windows-1252, texts the code page cannot hold
  // (what a UTF-16 string read from a file may hold), and plain ones.
  const std::string texts[] = {"\xC3\xBF\xC3\xBE", "\xC3\xBE\xC3\xBF rest", "\xC3\xAF\xC2\xBB\xC2\xBF", "plain", "",
                               "\u2105\uFFFD", "\u65E5\u672C", "a\u20ACb \u0393", "\U0001F600", "\uFEFFmark",
                               "\u00E9t\u00E9 \u0081"};
  // The first text would be the bytes FF FE in Windows-1252, which the decoder takes for a UTF-16
  // mark. Such texts must be stored in another form to come back unchanged, and a text that itself
  // starts with U+FEFF must keep that character.
  for (const auto& text : texts) {
    EXPECT_EQ((*read_as<bin::PascalString16Aligned, std::string>(write_as<bin::PascalString16Aligned>(text))), text);
    EXPECT_EQ((*read_as<bin::SevenBitLengthString, std::string>(write_as<bin::SevenBitLengthString>(text))), text);
    EXPECT_EQ((*read_as<bin::NibbleSwappedString, std::string>(write_as<bin::NibbleSwappedString>(text))), text);
    EXPECT_EQ((*read_as<bin::CompressedLengthString, std::string>(write_as<bin::CompressedLengthString>(text))), text);
    EXPECT_EQ((*read_as<bin::Utf16String, std::string>(write_as<bin::Utf16String>(text))), text);
  }
  // A stored text read as UTF-16 big-endian (an odd byte at its end) writes back as the same text.
  const auto read = read_as<bin::CompressedLengthString, std::string>(b({5, 0xFE, 0xFF, 0x21, 0x05, 0x8E}));
  // The length 5 covers the mark FE FF, the character 21 05 and one byte left over, which becomes
  // U+FFFD.
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "\u2105\uFFFD");
  EXPECT_EQ((*read_as<bin::CompressedLengthString, std::string>(write_as<bin::CompressedLengthString>(*read))), *read);
  // Texts the code page holds keep their Windows-1252 bytes, so stored files stay as they were;
  // others are UTF-8 behind its mark.
  EXPECT_EQ(write_as<bin::SevenBitLengthString>(std::string("\xC3\xA9t\xC3\xA9")), b({3, 0xE9, 't', 0xE9}));
  EXPECT_EQ(write_as<bin::SevenBitLengthString>(std::string("\u20AC")), b({1, 0x80}));
  // U+0393 is CE 93 in UTF-8, and the length of 5 counts the three bytes of the mark as well.
  EXPECT_EQ(write_as<bin::SevenBitLengthString>(std::string("\u0393")), b({5, 0xEF, 0xBB, 0xBF, 0xCE, 0x93}));
}

TEST(FieldForms, MaskedIntegersKeepOnlyTheirBits) {
  // The mask changes the value, not the size: all four bytes are read and then 0xFFFFFFFF is
  // reduced to 1. The next input has the other 31 bits set and bit 0 clear, so it gives 0.
  auto v = read_as<bin::Masked<0x1u>, std::uint32_t>(b({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 1u);
  auto clear = read_as<bin::Masked<0x1u>, std::uint32_t>(b({0xFE, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, 0u);
  // Writing also uses the full four bytes.
  EXPECT_EQ((write_as<bin::Masked<0x1u>, std::uint32_t>(1u)), b({1, 0, 0, 0}));
  auto cut = read_as<bin::Masked<0x1u>, std::uint32_t>(b({1, 0, 0}));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
}

TEST(FieldForms, ByteCountedTextsUtf16TextsAndBooleanArrays) {
  // Compressed length, nothing dropped, no alignment.
  std::uint64_t end = 0;
  // The length 3 includes the zero byte, which is kept as part of the text. The 9 behind it stays
  // unread, so the end is 4.
  auto s = read_as<bin::CompressedLengthString, std::string>(b({3, 'a', 'b', 0, 9}), &end);
  ASSERT_TRUE(s);
  // The length is passed explicitly because a string built from the literal alone would stop at
  // the zero.
  EXPECT_EQ(*s, std::string("ab\0", 3));
  EXPECT_EQ(end, 4u);
  // 0x4000 is the first length that needs four bytes. They are written over the start of the
  // buffer as C0 00 for the high half and 00 40 for the low half, leaving 0x4000 characters.
  Bytes long_text(0x4000 + 4, 'x');
  long_text[0] = 0xC0;
  long_text[1] = 0x00;
  long_text[2] = 0x00;
  long_text[3] = 0x40;
  auto l = read_as<bin::CompressedLengthString, std::string>(long_text);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 0x4000u);
  // This length is 0xFFFF with a single byte behind it.
  EXPECT_TRUE((read_as<bin::CompressedLengthString, std::string>(b({0xC0, 0x00, 0xFF, 0xFF, 'x'})).error().is_eof()));

  // UTF-16: a lone high surrogate, a lone low surrogate, a low before a high, and a pair.
  auto u = read_as<bin::Utf16String, std::string>(b({4, 'A', 0, 0x00, 0xD8, 'B', 0, 0x00, 0xDC}));
  ASSERT_TRUE(u);
  // The length counts 16-bit units, so 4 stands for eight bytes, and each lone surrogate becomes
  // U+FFFD. The literal is split before "B" because a hex escape would take that letter as another
  // digit.
  EXPECT_EQ(*u, "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
  // A low surrogate before a high one does not form a pair, so the two units give two replacement
  // characters.
  auto swapped = read_as<bin::Utf16String, std::string>(b({2, 0x00, 0xDC, 0x00, 0xD8}));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, "\xEF\xBF\xBD\xEF\xBF\xBD");
  auto pair = read_as<bin::Utf16String, std::string>(b({2, 0x3D, 0xD8, 0x00, 0xDE}));
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, "\xF0\x9F\x98\x80");
  // The character outside the 16-bit range takes two units, so two characters are stored with a
  // length of 3.
  EXPECT_EQ(write_as<bin::Utf16String>(std::string("\xF0\x9F\x98\x80"
                                                   "A")),
            b({3, 0x3D, 0xD8, 0x00, 0xDE, 'A', 0}));
  EXPECT_TRUE((read_as<bin::Utf16String, std::string>(b({0xC0, 0x00, 0xFF, 0xFF, 'x', 0})).error().is_eof()));

  // A non-zero byte reads as true, and true is written as 1. The stored 2 therefore comes back as
  // 1, and the original bytes are not kept.
  auto flags = read_as<bin::Each<bin::Bool<std::uint8_t>>, std::array<bool, 3>>(b({0, 2, 1}));
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::array<bool, 3>{false, true, true}));
  EXPECT_EQ(write_as<bin::Each<bin::Bool<std::uint8_t>>>(*flags), b({0, 1, 1}));
}

namespace {
struct Le {
  std::uint32_t v = 0;
  static constexpr std::string_view record_name = "Le";
  static constexpr auto fields() { return std::tuple{bin::field("v", &Le::v)}; }
};
}  // namespace

TEST(FieldForms, CountsBehindIgnoredBytesAndLittleEndianOnlyRecords) {
  using Table = bin::Map<bin::CountAfter<1, bin::CountLe<std::uint8_t>>, bin::Auto, bin::Auto>;
  std::uint64_t end = 0;
  // 0x7F is read past without being looked at. Then follow the count 1, the four-byte key 5 and
  // the one-byte value 9, seven bytes in all.
  auto m = read_as<Table, std::map<std::uint32_t, std::uint8_t>>(b({0x7F, 1, 5, 0, 0, 0, 9}), &end);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::uint32_t, std::uint8_t>{{5, 9}}));
  EXPECT_EQ(end, 7u);
  // The ignored byte is not remembered, so it is written as zero.
  EXPECT_EQ(write_as<Table>(*m), b({0, 1, 5, 0, 0, 0, 9}));
  std::map<std::uint32_t, std::uint8_t> too_many;
  // 256 entries are one more than the one-byte count can announce.
  for (std::uint32_t k = 0; k < 256; ++k) too_many[k] = 0;
  bin::Writer w;
  EXPECT_FALSE(Table::write(w, too_many));

  const Bytes raw = b({1, 0, 0, 0});
  bin::Reader r(raw);
  // The refusal comes before any byte is consumed, which is why the same reader can be used again
  // below with the other byte order.
  auto big = bin::read_endian<Le>(r, std::endian::big);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), bin::BinError::Kind::Assert);
  EXPECT_EQ(big.error().message(), "Le is little-endian only");
  EXPECT_EQ(r.pos(), 0u);
  auto little = bin::read_endian<Le>(r, std::endian::little);
  ASSERT_TRUE(little);
  EXPECT_EQ(little->v, 1u);
}

namespace {

struct Keyed {
  std::uint16_t id = 0;
  std::uint8_t value = 0;
  static constexpr std::string_view record_name = "Keyed";
  static constexpr auto fields() { return std::tuple{bin::field("id", &Keyed::id), bin::field("value", &Keyed::value)}; }
};
// The key is not stored a second time: it is taken from each record's own `id`, so map key and
// `id` have to agree when the holder is written.
struct KeyedHolder {
  std::map<std::uint16_t, Keyed> items;
  static constexpr std::string_view record_name = "KeyedHolder";
  static constexpr auto fields() {
    using namespace bin;
    return std::tuple{field<KeyedRecords<CountLe<std::uint8_t>, &Keyed::id>>("items", &KeyedHolder::items)};
  }
};

// Both counts are stored as the highest index, one less than the length. An empty list is thus -1,
// which is the byte 0xFF in the signed and in the unsigned member alike.
struct Levels {
  std::int8_t highest = 0;
  std::uint8_t highest_u = 0;
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  static constexpr std::string_view record_name = "Levels";
  static constexpr auto fields() {
    using namespace bin;
    using P = HighestIndexInWidth;
    return std::tuple{count_of<P>("highest", &Levels::highest, &Levels::a),
                      count_of<P>("highest_u", &Levels::highest_u, &Levels::b),
                      list_by<Auto, P>("a", &Levels::a, &Levels::highest),
                      list_by<Auto, P>("b", &Levels::b, &Levels::highest_u)};
  }
};

// `extra` exists when the list is not empty, yet it is stored before the list. Reading must
// therefore ask the hidden count in slot 0, while writing can look at `items` directly, which is
// why the condition is given twice.
struct Presence {
  std::vector<std::uint8_t> items;
  std::optional<std::uint8_t> extra;
  bool one = false;
  std::uint8_t low_bits = 0;
  static constexpr std::string_view record_name = "Presence";
  static constexpr auto fields() {
    using namespace bin;
    return std::tuple{count_slot<std::uint8_t, 0, Narrowing>("_count", &Presence::items),
                      when([](const Presence&, const ReadState& st) { return st.counts[0] != 0; },
                           [](const Presence& p) { return !p.items.empty(); }, field("extra", &Presence::extra)),
                      list_by("items", &Presence::items, Slot<0>{}), field<BoolIsOne<std::uint8_t>>("one", &Presence::one),
                      field<Masked<0x3>>("low_bits", &Presence::low_bits)};
  }
};

}  // namespace

TEST(FieldForms, RecordsKeyedByTheirOwnMember) {
  // The records are 5 with value 1, 2 with value 2 and 5 with value 3, stored neither sorted nor
  // unique.
  auto k = bin::unpack<KeyedHolder>(b({3, 5, 0, 1, 2, 0, 2, 5, 0, 3}));
  ASSERT_TRUE(k) << k.error().to_string();
  ASSERT_EQ(k->items.size(), 2u);  // a repeated key keeps the last
  EXPECT_EQ(k->items.at(5).value, 3);
  EXPECT_EQ(*bin::pack(*k), b({2, 2, 0, 2, 5, 0, 3}));  // ascending keys
  KeyedHolder wrong;
  // Written as it is, this record would be read back under key 2 and not 1, so the mismatch is
  // refused and the message names both numbers.
  wrong.items[1] = Keyed{2, 0};
  auto refused = bin::pack(wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Keyed keyed 1 holds 2"), std::string::npos);
}

TEST(FieldForms, HighestIndexCountsInTheirOwnWidth) {
  struct Case {
    Bytes raw;
    std::size_t a, b;
  } cases[] = {{b({1, 0, 7, 8, 9}), 2, 1}, {b({0xFF, 0xFF}), 0, 0}, {b({0xFF, 2, 1, 2, 3}), 0, 3}};
  // In the first input the highest indexes 1 and 0 mean two cells and one cell. 0xFF plus one
  // wraps to 0 within a byte, which gives the empty lists.
  for (const auto& c : cases) {
    auto l = bin::unpack<Levels>(c.raw);
    ASSERT_TRUE(l) << l.error().to_string();
    EXPECT_EQ(l->a.size(), c.a);
    EXPECT_EQ(l->b.size(), c.b);
    EXPECT_EQ(*bin::pack(*l), c.raw);
  }
  // 0xFE is -2 in the signed member, and one more is -1. That is not the mark for an empty list,
  // so it is refused when `a` is reached.
  auto negative = bin::unpack<Levels>(b({0xFE, 0}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "count -1 out of range of usize");
  EXPECT_EQ(negative.error().contexts().back().field, "a");
}

TEST(FieldForms, ReadTestsSeeHiddenCountsAndSmallCodecs) {
  // The bytes are the count 2, the extra 9, the items 4 and 5, then 2 for `one` and 0xFF for
  // `low_bits`, of which the mask keeps 3.
  auto with = bin::unpack<Presence>(b({2, 9, 4, 5, 2, 0xFF}));
  ASSERT_TRUE(with) << with.error().to_string();
  EXPECT_EQ(with->extra, 9);
  EXPECT_EQ(with->items, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(with->one);  // only 1 is true
  EXPECT_EQ(with->low_bits, 3);
  // The last two bytes are written from the decoded values, so 2 becomes 0 and 0xFF becomes 3.
  EXPECT_EQ(*bin::pack(*with), b({2, 9, 4, 5, 0, 3}));
  auto without = bin::unpack<Presence>(b({0, 1, 0}));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->extra);
  EXPECT_TRUE(without->one);
}

namespace {
// A row as long as its grid's width, which only the grid stores.
struct Row {
  std::vector<std::uint8_t> cells;
  std::uint8_t tag = 0;
  static constexpr std::string_view record_name = "Row";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // given_count stands for the number that the owner passes in. The row's bytes do not hold it,
    // so where the cells end and the tag begins depends on the caller.
    return std::tuple{list_by("cells", &Row::cells, given_count), field("tag", &Row::tag)};
  }
};
struct Grid {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::vector<Row> rows;
  static constexpr std::string_view record_name = "Grid";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // `height` gives the number of rows and `width` is the number handed to each of them, so both
    // must be read before the rows.
    return std::tuple{field("width", &Grid::width), field("height", &Grid::height),
                      list_handing("rows", &Grid::rows, &Grid::height, &Grid::width)};
  }
};
// A grid whose rows can take no bytes at all.
struct EmptyRow {
  std::vector<std::uint8_t> cells;
  static constexpr std::string_view record_name = "EmptyRow";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{list_by("cells", &EmptyRow::cells, given_count)};
  }
};
struct WideGrid {
  std::uint32_t height = 0;
  std::vector<EmptyRow> rows;
  static constexpr std::string_view record_name = "WideGrid";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // Each row is handed 0 and so takes no bytes, which leaves `height` without any limit from the
    // data.
    constexpr auto none = [](const WideGrid&) { return 0; };
    return std::tuple{field("height", &WideGrid::height), list_handing("rows", &WideGrid::rows, &WideGrid::height, none)};
  }
};
}  // namespace

TEST(FieldForms, ElementsTakeTheirCountFromTheirOwner) {
  const Bytes raw = b({2, 3, 1, 2, 0xA1, 3, 4, 0xA2, 5, 6, 0xA3});
  auto g = bin::unpack<Grid>(raw);
  // Width 2 and height 3 give three rows of two cells and a tag, such as 1, 2 and 0xA1.
  ASSERT_TRUE(g) << g.error().to_string();
  ASSERT_EQ(g->rows.size(), 3u);
  EXPECT_EQ(g->rows[1].cells, (std::vector<std::uint8_t>{3, 4}));
  EXPECT_EQ(g->rows[2].tag, 0xA3);
  EXPECT_EQ(*bin::pack(*g), raw);

  // A row read on its own is handed its width.
  bin::Reader r(raw);
  // Skips the grid's width and height. The row then takes two cells and a tag, which ends at
  // offset 5.
  r.seek(2);
  auto row = bin::read_given<Row>(r, 2);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cells, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(r.pos(), 5u);

  // Cut inside the last row: the failure names the row's field and then the grid's, and the
  // cursor is back where the grid began.
  Bytes cut(raw.begin(), raw.end() - 2);
  // Nine of the eleven bytes remain, so the third row has one cell of its two.
  bin::Reader rc(cut);
  auto short_grid = bin::read<Grid>(rc);
  ASSERT_FALSE(short_grid);
  EXPECT_TRUE(short_grid.error().is_eof());
  ASSERT_EQ(short_grid.error().contexts().size(), 2u);
  EXPECT_EQ(short_grid.error().contexts()[0].field, "cells");
  EXPECT_EQ(short_grid.error().contexts()[1].field, "rows");
  EXPECT_EQ(rc.pos(), 0u);

  // A wild height of rows that take no bytes is refused rather than filled.
  auto few = bin::unpack<WideGrid>(b({3, 0, 0, 0}));
  ASSERT_TRUE(few);
  EXPECT_EQ(few->rows.size(), 3u);
  auto wild = bin::unpack<WideGrid>(b({0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_FALSE(wild);
  EXPECT_EQ(wild.error().kind(), bin::BinError::Kind::Custom);
}

namespace {
// A sheet of rows keyed by a signed byte, each as long as the sheet's width; the row count is
// stored right before the rows, and a negative one is refused in the sheet's own words.
struct Sheet {
  std::uint32_t id = 0;
  std::uint8_t width = 0;
  std::map<std::int8_t, Row> rows;
  static constexpr std::string_view record_name = "Sheet";
  // Words the refusal from the sheet as read so far, so `id` has to come before the rows for the
  // message to show it.
  static std::string negative_rows(const Sheet& s, std::int64_t count) {
    return fmt::format("Sheet 0x{:08X} declared negative row count {}", s.id, count);
  }
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto width = [](const Sheet& s) { return s.width; };
    return std::tuple{
        field("id", &Sheet::id), field("width", &Sheet::width),
        list_handing<NegativeWorded<&Sheet::negative_rows>>("rows", &Sheet::rows, stored_count<std::int16_t>, width)};
  }
};
// A row that reads the number its owner hands it by hand: `given` bytes, stored reversed. Its
// field list (a byte-counted list) is for printing and writing only.
struct ReversedRow {
  std::vector<std::uint8_t> cells;
  static constexpr std::string_view record_name = "ReversedRow";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<List<CountLe<std::uint8_t>>>("cells", &ReversedRow::cells)};
  }
  // The number handed in replaces a stored count, so this function does not read one. A failed
  // take is passed on as it is, and the bytes are copied into the row through reverse iterators.
  static bin::BinResult<ReversedRow> read(bin::Reader& r, std::uint64_t given) {
    auto bytes = r.take(static_cast<std::size_t>(given));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return ReversedRow{std::vector<std::uint8_t>(bytes->rbegin(), bytes->rend())};
  }
};
// After the width come a one-byte row count and, for each row, a one-byte key followed by as many
// bytes as the width says.
struct ReversedSheet {
  std::uint8_t width = 0;
  std::map<std::uint8_t, ReversedRow> rows;
  static constexpr std::string_view record_name = "ReversedSheet";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto width = [](const ReversedSheet& s) { return s.width; };
    return std::tuple{field("width", &ReversedSheet::width),
                      list_handing("rows", &ReversedSheet::rows, stored_count<std::uint8_t>, width)};
  }
};
}  // namespace

TEST(FieldForms, KeyedRecordsTakeTheirCountFromTheirOwner) {
  // id 7, width 2, two rows: key 3 (cells 1 2, tag A1) and key -1 (cells 3 4, tag A2), then
  // key 3 again (cells 5 6, tag A3), which replaces the first.
  const Bytes raw = b({7, 0, 0, 0, 2, 3, 0, 3, 1, 2, 0xA1, 0xFF, 3, 4, 0xA2, 3, 5, 6, 0xA3});
  auto s = bin::unpack<Sheet>(raw);
  ASSERT_TRUE(s) << s.error().to_string();
  // Three rows are stored under two different keys. The key byte 0xFF is -1, so that row comes
  // first when the map is written.
  ASSERT_EQ(s->rows.size(), 2u);
  EXPECT_EQ(s->rows.at(3).cells, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(s->rows.at(3).tag, 0xA3);
  EXPECT_EQ(s->rows.at(-1).cells, (std::vector<std::uint8_t>{3, 4}));
  // Written with the count of rows held, in ascending key order.
  EXPECT_EQ(*bin::pack(*s), b({7, 0, 0, 0, 2, 2, 0, 0xFF, 3, 4, 0xA2, 3, 5, 6, 0xA3}));

  struct Case {
    const char* what;
    Bytes bytes;
    bool eof;             // else the sheet's own refusal
    const char* message;  // for a refusal
    std::uint64_t pos;
  };
  const Case cases[] = {
      {"a negative count", b({7, 0, 0, 0, 2, 0xFE, 0xFF, 3, 1, 2, 0xA1}), false,
       "Sheet 0x00000007 declared negative row count -2", 7},
      {"the lowest count", b({0x34, 0x12, 0, 0, 2, 0x00, 0x80}), false,
       "Sheet 0x00001234 declared negative row count -32768", 7},
      {"a count far beyond the data", b({7, 0, 0, 0, 2, 0xFF, 0x7F, 3, 1, 2, 0xA1}), true, "", 0},
      {"a row cut short", b({7, 0, 0, 0, 2, 1, 0, 3, 1}), true, "", 0},
  };
  // The row count sits at offsets 5 and 6: FE FF is -2, 00 80 is -32768 and FF 7F is 32767. A
  // refusal is therefore placed at offset 7, while the inputs that run short report the end of
  // data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bin::Reader r(c.bytes);
    auto bad = bin::read<Sheet>(r);
    ASSERT_FALSE(bad);
    // The cursor returns to the start of the sheet even though the error itself remembers a later
    // position.
    EXPECT_EQ(r.pos(), 0u);
    if (c.eof) {
      EXPECT_TRUE(bad.error().is_eof()) << bad.error().to_string();
      ASSERT_FALSE(bad.error().contexts().empty());
      // The outermost context comes last, so this names the sheet's field whichever part of a row
      // ran short.
      EXPECT_EQ(bad.error().contexts().back().field, "rows");
      continue;
    }
    EXPECT_EQ(bad.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_EQ(bad.error().message(), c.message);
    EXPECT_EQ(bad.error().pos(), c.pos);  // just after the count
  }

  // A record with a reader of its own for the number it is handed is read by it.
  const Bytes reversed = b({3, 1, 9, 1, 2, 3});
  // Width 3, one row and key 9 are followed by the bytes 1, 2, 3, which the row's own reader
  // stores backwards.
  auto rs = bin::unpack<ReversedSheet>(reversed);
  ASSERT_TRUE(rs) << rs.error().to_string();
  EXPECT_EQ(rs->rows.at(9).cells, (std::vector<std::uint8_t>{3, 2, 1}));
  bin::Reader short_reader(reversed);
  short_reader.seek(3);
  // Three bytes remain from offset 3 and four are asked for. The cursor must stay at 3 although
  // the row has a reader of its own.
  auto cut = bin::read_given<ReversedRow>(short_reader, 4);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
  EXPECT_EQ(short_reader.pos(), 3u);
}

namespace {
// A block of eight bytes whose list fills only part of it.
struct Block {
  std::uint8_t count = 0;
  std::vector<std::uint16_t> items;
  static constexpr std::string_view record_name = "Block";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The count takes one byte and each item two, so up to three items fit in the eight bytes and
    // the padding fills what is left.
    return std::tuple{count_of("count", &Block::count, &Block::items), list_by("items", &Block::items, &Block::count),
                      pad_to(8)};
  }
};
struct Blocks {
  std::uint8_t lead = 0;
  std::vector<Block> blocks;
  static constexpr std::string_view record_name = "Blocks";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("lead", &Blocks::lead), field<List<CountLe<std::uint8_t>>>("blocks", &Blocks::blocks)};
  }
};
}  // namespace

TEST(FieldForms, PaddingToASizeCountsFromTheRecordsStart) {
  // Blocks that begin at odd offsets are still eight bytes each, padding read past and
  // written as zeros.
  const Bytes raw = b({0xEE, 2, 1, 7, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0, 0, 0});
  auto bs = bin::unpack<Blocks>(raw);
  // The lead byte and the list count put the blocks at offsets 2 and 10. Padding counted from the
  // start of the buffer would end the first block at 8, so the second would be read from the wrong
  // place.
  ASSERT_TRUE(bs) << bs.error().to_string();
  ASSERT_EQ(bs->blocks.size(), 2u);
  EXPECT_EQ(bs->blocks[0].items, (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(bs->blocks[1].items, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(*bin::pack(*bs), raw);

  // A block written after other bytes pads from where it began.
  bin::Writer w;
  w.u8(0xAA);
  // The block starts at offset 1 and ends at 9. Its count is written as 1 from the list, not as
  // the 0 held in the member.
  ASSERT_TRUE(bin::write(w, Block{0, {5}}));
  EXPECT_EQ(w.bytes(), b({0xAA, 1, 5, 0, 0, 0, 0, 0, 0}));
  // A last block cut inside its padding still reads: its fields are all there.
  auto last = bin::unpack<Block>(b({1, 5, 0}));
  // The input has three of the eight bytes; the missing padding does not turn into an end of data.
  ASSERT_TRUE(last);
  EXPECT_EQ(last->items, (std::vector<std::uint16_t>{5}));
  // A block longer than its size is written as it is.
  EXPECT_EQ(*bin::pack(Block{0, {1, 2, 3, 4}}), b({4, 1, 0, 2, 0, 3, 0, 4, 0}));
}

namespace {
// Flags announcing two optional parts; bit 0x80 means something else and is kept.
struct Announced {
  std::uint8_t flags = 0;
  std::optional<std::uint16_t> first;
  std::optional<std::uint8_t> second;
  static constexpr std::string_view record_name = "Announced";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The flag tests look at the stored bits and serve reading. The held tests look at the
    // optionals and serve writing, where the bits may not yet agree with the parts.
    constexpr auto first_flag = [](const Announced& a) { return (a.flags & 1) != 0; };
    constexpr auto first_held = [](const Announced& a) { return a.first.has_value(); };
    constexpr auto second_flag = [](const Announced& a) { return (a.flags & 2) != 0; };
    constexpr auto second_held = [](const Announced& a) { return a.second.has_value(); };
    // When written, bits 1 and 2 are set or cleared by what is held, and the remaining bits are
    // taken over from `flags`. A new optional part needs its bit here as well as its own
    // conditional field.
    return std::tuple{presence_flags("flags", &Announced::flags, flag_bit(1, first_held), flag_bit(2, second_held)),
                      when(first_flag, first_held, field("first", &Announced::first)),
                      when(second_flag, second_held, field("second", &Announced::second))};
  }
};
}  // namespace

TEST(FieldForms, PresenceFlagsAreWrittenFromThePartsHeld) {
  struct Case {
    Announced held;
    Bytes raw;
  } cases[] = {
      {{0x00, 0x0102, std::nullopt}, b({0x01, 0x02, 0x01})},        // a part held sets its bit
      {{0x83, std::nullopt, 9}, b({0x82, 9})},                      // a part not held clears it
      {{0x80, std::nullopt, std::nullopt}, b({0x80})},              // other bits are kept
      {{0x00, 7, 8}, b({0x03, 7, 0, 8})},
  };
  for (const auto& c : cases) {
    auto raw = bin::pack(c.held);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, c.raw);
    auto back = bin::unpack<Announced>(*raw);
    ASSERT_TRUE(back);
    // The flags read back are those written, which can differ from the ones held: 0x83 with only
    // the second part present is stored as 0x82.
    EXPECT_EQ(back->flags, c.raw[0]);
    EXPECT_EQ(back->first, c.held.first);
    EXPECT_EQ(back->second, c.held.second);
  }
  // Read, the flags are kept as stored and decide what follows.
  auto read = bin::unpack<Announced>(b({0x02, 5}));
  // 0x02 announces the second part alone, so the 5 belongs to it and no bytes are looked for in
  // place of the first.
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->first);
  EXPECT_EQ(read->second, 5);
}
