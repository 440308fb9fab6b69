// Damaged archives: every opening and content-read check with its text, cut archives,
// random bit flips, bad frames and unfinished writers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>

#include "allocation_probe.hpp"
#include "archive_fixtures.hpp"
#include "kestrine_dat/archive.hpp"

using namespace kestrine_dat;
using namespace kestrine_test;

namespace {

// Opens the bytes from memory and from a file; both must agree on success, on the error kind
// and (apart from I/O texts) on the text. Returns the in-memory result.
Result<KsaReader> open_both(const Bytes& bytes) {
  TempDir dir;
  write_file((dir / "x.ksa"), bytes);
  auto mem = KsaReader::from_bytes(bytes);
  auto file = KsaReader::open(dir / "x.ksa");
  // If only one reader refuses the bytes, this check fails and the comparison below is skipped,
  // because there are not two errors to compare.
  EXPECT_EQ(mem.has_value(), file.has_value());
  if (!mem && !file) {
    EXPECT_EQ(mem.error().kind(), file.error().kind());
    // The two sources word a failed read differently: the buffer reader speaks of an in-memory
    // buffer, the file reader has its own end-of-file text. Only the kind is held equal for Io;
    // each other kind must match word for word.
    if (mem.error().kind() != DatError::Kind::Io) {
      EXPECT_EQ(mem.error().to_string(), file.error().to_string());
    }
  }
  return mem;
}

// One row of the opening table. The damage function gets the intact archive for its offsets and a
// copy of its bytes to alter, so a row can compute positions from values that its own edit has
// just overwritten in the copy.
struct OpenCase {
  std::string name;
  std::function<void(const SmallArchive&, Bytes&)> damage;
  DatError::Kind kind;
  std::string text;  // the whole display text, or a part of it for BinRead
};

TEST(KsaBadInput, EveryOpeningCheckReportsItsText) {
  // The numbers below follow from this layout. The metadata is a u32 count plus two 40-byte
  // records, 4 + 2 * 40 = 84 bytes; each record holds a 32-byte label, the span's start at +32 and
  // its entry count at +36. The cell span is start 0, count 1 and the portal span start 1, count
  // 2. The index is 3 * 60 = 180 bytes and ends the file.
  const SmallArchive a;
  const auto meta = a.metadata_offset();
  // Values sit just past a limit where they can. 71,582,789 records of 60 bytes need 4,294,967,340
  // bytes, 44 past 32 bits, while one record fewer would fit. An index moved by one byte ends one
  // byte after the file. A metadata count of 3 needs 4 + 3 * 40 = 124 bytes against the 84
  // declared, and 0x10000000 needs 10,737,418,244, which is reported in full only if the sum is
  // done in more than 32 bits. For the portal span, a count of 5 ends at 1 + 5 = 6 of 3 entries,
  // and a count of 1 covers only 2.
  const std::vector<OpenCase> cases = {
      {"header cut", [](auto&, Bytes& b) { b.resize(16); }, DatError::Kind::Io,
       "IO error: positional read past end of in-memory buffer"},
      {"magic", [](auto&, Bytes& b) { b[3] = '!'; }, DatError::Kind::InvalidMagic, "Invalid magic for format: KSA"},
      {"version", [](auto&, Bytes& b) { put_le<std::uint32_t>(b, HDR_VERSION, 3); }, DatError::Kind::UnsupportedVersion,
       "Unsupported version: 3"},
      {"index size", [](auto&, Bytes& b) { put_le<std::uint32_t>(b, HDR_ENTRY_COUNT, 71'582'789); },
       DatError::Kind::Corruption, "Corruption detected: KSA index size overflow"},
      {"index range",
       [](auto&, Bytes& b) { put_le<std::uint64_t>(b, HDR_INDEX_OFFSET, ~std::uint64_t{0} - 100); },
       DatError::Kind::Corruption, "Corruption detected: KSA index range overflow"},
      {"index past end", [](auto& s, Bytes& b) { put_le<std::uint64_t>(b, HDR_INDEX_OFFSET, s.index_offset + 1); },
       DatError::Kind::Corruption,
       fmt::format("Corruption detected: KSA index extends beyond file size ({} > {})", a.bytes.size() + 1,
                   a.bytes.size())},
      {"metadata underflow",
       [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, HDR_METADATA_SIZE, static_cast<std::uint32_t>(s.index_offset + 1)); },
       DatError::Kind::Corruption, "Corruption detected: KSA metadata offset underflow"},
      {"metadata in header",
       [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, HDR_METADATA_SIZE, static_cast<std::uint32_t>(s.index_offset - 10)); },
       DatError::Kind::Corruption, "Corruption detected: KSA metadata offset 10 is within header area"},
      {"no metadata", [](auto&, Bytes& b) { put_le<std::uint32_t>(b, HDR_METADATA_SIZE, 0); },
       DatError::Kind::Corruption, "Corruption detected: KSA v2 archives with entries must include namespace metadata"},
      {"metadata shorter than its count", [](auto&, Bytes& b) { put_le<std::uint32_t>(b, HDR_METADATA_SIZE, 2); },
       DatError::Kind::BinRead, "failed to fill whole buffer"},
      {"metadata count", [meta](auto&, Bytes& b) { put_le<std::uint32_t>(b, meta, 3); }, DatError::Kind::Corruption,
       "Corruption detected: KSA metadata size mismatch: header says 84, metadata contents require 124"},
      {"metadata count overflowing 32 bits", [meta](auto&, Bytes& b) { put_le<std::uint32_t>(b, meta, 0x10000000); },
       DatError::Kind::Corruption,
       "Corruption detected: KSA metadata size mismatch: header says 84, metadata contents require 10737418244"},
      {"label with trailing data", [](auto& s, Bytes& b) { b[s.ns_record(0) + 20] = 'x'; },
       DatError::Kind::InvalidNamespace,
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {"empty label", [](auto& s, Bytes& b) { std::fill_n(b.begin() + static_cast<long>(s.ns_record(1)), 32, 0); },
       DatError::Kind::InvalidNamespace, "Invalid namespace: namespace label cannot be empty"},
      {"label not UTF-8", [](auto& s, Bytes& b) { b[s.ns_record(0)] = 0xFF; }, DatError::Kind::InvalidNamespace,
       "Invalid namespace: namespace bytes are not valid UTF-8"},
      {"namespaces out of order",
       [](auto& s, Bytes& b) {
         // Both records now carry the portal label. Equal neighbours are enough to break strict
         // sorting, so this row covers duplicate namespaces as well as the order.
         std::copy_n(b.begin() + static_cast<long>(s.ns_record(1)), 32, b.begin() + static_cast<long>(s.ns_record(0)));
       },
       DatError::Kind::Corruption, "Corruption detected: KSA namespace metadata is not strictly sorted"},
      {"first span not at 0", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(0) + 32, 1); },
       DatError::Kind::Corruption,
       "Corruption detected: KSA namespace metadata is not contiguous: expected start 0, found 1"},
      {"overlapping spans", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(1) + 32, 0); },
       DatError::Kind::Corruption,
       "Corruption detected: KSA namespace metadata is not contiguous: expected start 1, found 0"},
      {"gap between spans", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(0) + 36, 0); },
       DatError::Kind::Corruption,
       "Corruption detected: KSA namespace metadata is not contiguous: expected start 0, found 1"},
      {"span overflow", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(1) + 36, 0xFFFFFFFF); },
       DatError::Kind::Corruption, "Corruption detected: KSA namespace span overflow"},
      {"span past the index", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(1) + 36, 5); },
       DatError::Kind::Corruption, "Corruption detected: KSA namespace span exceeds total entry count (6 > 3)"},
      {"spans cover too few", [](auto& s, Bytes& b) { put_le<std::uint32_t>(b, s.ns_record(1) + 36, 1); },
       DatError::Kind::Corruption, "Corruption detected: KSA namespace metadata covered 2 entries but header declares 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = a.bytes;
    c.damage(a, b);
    auto r = open_both(b);
    // An archive that opened holds no error, so the test has to stop here before error() is used
    // below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    const auto text = r.error().to_string();
    // These two kinds are matched by a part of their text, so wording around the expected part may
    // change without failing the row; the other kinds must match exactly, numbers included.
    if (c.kind == DatError::Kind::BinRead || c.kind == DatError::Kind::InvalidNamespace) {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  // The file reader's own end-of-file text for a short header.
  TempDir dir;
  // open_both leaves I/O texts uncompared, so the file reader's handling of a header cut to 16
  // bytes is checked here by kind. A path that does not exist is a different kind, PathError, so
  // callers can tell it from a file that is too short.
  write_file((dir / "short.ksa"), Bytes(16, 0));
  auto short_file = KsaReader::open(dir / "short.ksa");
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind(), DatError::Kind::Io);
  auto missing = KsaReader::open(dir / "absent.ksa");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatError::Kind::PathError);
}

TEST(KsaBadInput, EmptyNamespaceSpanIsAcceptedButHoldsNothing) {
  // The cell span shrinks to nothing and the portal span takes all three records.
  SmallArchive a;
  // The three writes belong together. Spans must start at 0, follow each other without a gap and
  // add up to the header's count: here 0 + 0 = 0 is where the portal span starts, and 0 + 3 = 3 is
  // the number of entries. Leaving out any one of them would make opening fail on contiguity or
  // coverage.
  put_le<std::uint32_t>(a.bytes, a.ns_record(0) + 36, 0);
  put_le<std::uint32_t>(a.bytes, a.ns_record(1) + 32, 0);
  put_le<std::uint32_t>(a.bytes, a.ns_record(1) + 36, 3);
  auto r = open_both(a.bytes);
  ASSERT_TRUE(r) << r.error().to_string();
  // The cell record is still in the index with its own label, but the namespace's span decides
  // what belongs to it. A span of length 0 therefore reads as an absent namespace, and a lookup of
  // the id gives NotFound.
  EXPECT_FALSE(r->has_namespace("eor/cell"));
  EXPECT_EQ(r->get_file_in_namespace("eor/cell", 0x10).error().kind(), DatError::Kind::NotFound);
}

// One row of the content-read table. These rows damage an index record or the stored bytes, which
// opening does not check, so the archive opens and the error appears only when the entry is read.
struct ReadCase {
  std::string name;
  std::size_t entry;  // index position of the damaged record
  // The last argument is the byte offset of the record chosen by the entry field, so a row adds an
  // ENT_ offset to it to reach one field.
  std::function<void(const SmallArchive&, Bytes&, std::size_t at)> damage;
  DatError::Kind kind;
  std::string text;
};

TEST(KsaBadInput, EveryContentReadCheckReportsItsText) {
  const SmallArchive a;
  const std::uint64_t len = a.bytes.size();
  // Records are ordered by namespace and then by id, not by the order in which they were added, so
  // the portal entry 0x1111 stands at position 1, after the only cell entry.
  const auto portal = a.entry(1);  // the compressed entry, id 0x1111
  const auto frame_at = get_le<std::uint64_t>(a.bytes, portal + ENT_OFFSET);
  const auto frame_len = get_le<std::uint32_t>(a.bytes, portal + ENT_COMP_SIZE);
  // The size rows show that the two directions fail differently. The frame decodes to 10,000
  // bytes: a recorded size of 9,999 is too small for it and gives DecompressionFailed, while
  // 10,001 lets decoding finish and then gives a Corruption error naming both numbers. The offset
  // rows separate a sum that wraps past 64 bits from one that is valid but ends after the file.
  const std::vector<ReadCase> cases = {
      {"offset overflow", 1, [](auto&, Bytes& b, std::size_t at) { put_le<std::uint64_t>(b, at + ENT_OFFSET, ~std::uint64_t{0}); },
       DatError::Kind::Corruption,
       fmt::format("Corruption detected: Entry offset overflow for 0x00001111: offset 18446744073709551615 + comp_size {}",
                   frame_len)},
      {"range past the end", 1, [len](auto&, Bytes& b, std::size_t at) { put_le<std::uint64_t>(b, at + ENT_OFFSET, len - 1); },
       DatError::Kind::Corruption,
       fmt::format("Corruption detected: Entry range out of bounds for 0x00001111: offset {} + comp_size {} > file_len {}",
                   len - 1, frame_len, len)},
      {"damaged frame", 1, [frame_at](auto&, Bytes& b, std::size_t) { b[frame_at] ^= 0xFF; },
       DatError::Kind::DecompressionFailed, "Failed to recover compressed file 00001111"},
      {"cut frame", 1, [frame_len](auto&, Bytes& b, std::size_t at) { put_le<std::uint32_t>(b, at + ENT_COMP_SIZE, frame_len - 3); },
       DatError::Kind::DecompressionFailed, "Failed to recover compressed file 00001111"},
      {"frame yields more than size", 1, [](auto&, Bytes& b, std::size_t at) { put_le<std::uint32_t>(b, at + ENT_SIZE, 9999); },
       DatError::Kind::DecompressionFailed, "Failed to recover compressed file 00001111"},
      {"frame yields fewer than size", 1, [](auto&, Bytes& b, std::size_t at) { put_le<std::uint32_t>(b, at + ENT_SIZE, 10001); },
       DatError::Kind::Corruption, "Corruption detected: Decompressed size mismatch for 0x00001111: expected 10001, got 10000"},
      {"huge size on a small frame", 1,
       [](auto&, Bytes& b, std::size_t at) { put_le<std::uint32_t>(b, at + ENT_SIZE, 0xFFFFFFFF); },
       DatError::Kind::Corruption,
       "Corruption detected: Decompressed size mismatch for 0x00001111: expected 4294967295, got 10000"},
      // No stored bytes are no frames: they produce nothing, which is not the 5 bytes recorded.
      {"no stored bytes for five bytes of content", 1,
       [](auto&, Bytes& b, std::size_t at) {
         // Both fields have to change. With the stored length at 0 and the size also at 0 the
         // entry would be valid empty content, as the end of this test shows.
         put_le<std::uint32_t>(b, at + ENT_COMP_SIZE, 0);
         put_le<std::uint32_t>(b, at + ENT_SIZE, 5);
       },
       DatError::Kind::Corruption, "Corruption detected: Decompressed size mismatch for 0x00001111: expected 5, got 0"},
      {"plain bytes flagged compressed", 2,
       [](auto&, Bytes& b, std::size_t at) { b[at + ENT_FLAGS] |= KsaEntry::FLAG_COMPRESSED; },
       DatError::Kind::DecompressionFailed, "Failed to recover compressed file 00002222"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = a.bytes;
    c.damage(a, b, a.entry(c.entry));
    auto r = open_both(b);
    // Success is required here: a refusal at opening would mean that the row never reached the
    // read check it is meant for.
    ASSERT_TRUE(r) << r.error().to_string();
    const std::uint32_t id = c.entry == 1 ? 0x1111 : 0x2222;
    AllocationProbe probe;
    auto got = r->get_file_in_namespace("eor/portal", id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().to_string(), c.text);
    // The bound matters most for the row that records 0xFFFFFFFF bytes. A buffer sized from that
    // field alone would take almost 4 GiB, although the frame yields only 10,000 bytes.
    EXPECT_LE(probe.largest(), std::size_t{1} << 20);
    // The reader stays usable after a failed read.
    EXPECT_EQ(*r->get_file_in_namespace("eor/cell", 0x10), bytes_of("cell entry"));
  }
  // A plain entry's recorded size is not compared with what is stored.
  Bytes b = a.bytes;
  // For an entry stored as is, the stored length decides how much comes back: 3 bytes are returned
  // although the record claims 12,345.
  put_le<std::uint32_t>(b, a.entry(2) + ENT_SIZE, 12345);
  EXPECT_EQ(*KsaReader::from_bytes(b)->get_file_in_namespace("eor/portal", 0x2222), bytes_of("xyz"));
  // A compressed entry with no stored bytes and size 0 is empty content.
  b = a.bytes;
  put_le<std::uint32_t>(b, portal + ENT_COMP_SIZE, 0);
  put_le<std::uint32_t>(b, portal + ENT_SIZE, 0);
  auto empty = KsaReader::from_bytes(b)->get_file_in_namespace("eor/portal", 0x1111);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
}

// Every frame carries its content checksum, so a flipped bit anywhere in a compressed entry
// either fails the read or leaves the content as it was (bits a decoder ignores, or table
// descriptions that decode to the same content): never changed bytes.
TEST(KsaBadInput, FlippedBitsInACompressedEntryNeverReadBackChanged) {
  TempDir dir;
  Bytes text;
  std::mt19937 rng(3);
  // The text is made of short numbers from 0 to 499, each followed by a space. It repeats enough
  // to be compressed, yet varies, unlike a run of one byte. The fixed seed gives the same text on
  // each run.
  while (text.size() < 6000) {
    const std::string word = fmt::format("{} ", rng() % 500);
    text.insert(text.end(), word.begin(), word.end());
  }
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0x0600ABCD, 6, text));
  ASSERT_TRUE(w.write(dir / "f.ksa"));
  const Bytes bytes = read_file(dir / "f.ksa");
  auto clean = KsaReader::from_bytes(bytes);
  auto entry = clean->find_entry_in_namespace("eor/portal", 0x0600ABCD);
  // If the writer stored the text as is, there would be no frame and no checksum, and the flips
  // below would test nothing.
  ASSERT_TRUE(entry->is_compressed());
  const std::size_t frame = entry->offset;
  constexpr std::size_t DESCRIPTOR = 4;  // after the 4-byte magic
  // The promise of this test rests on the checksum: without it, a flip could decode to other bytes
  // of the right length and go unnoticed. The flag is therefore checked before the loop.
  EXPECT_NE(bytes[frame + DESCRIPTOR] & 0x04, 0) << "content checksum flag";
  int failed = 0, unchanged = 0;
  for (std::size_t at = frame; at < frame + entry->comp_size; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      // Each round starts from a fresh copy, so exactly one bit differs from the written archive.
      // The flips stay inside the stored frame, so the header, metadata and index remain valid and
      // the archive still opens.
      Bytes b = bytes;
      b[at] ^= static_cast<std::uint8_t>(1u << bit);
      auto got = KsaReader::from_bytes(std::move(b))->get_file_in_namespace("eor/portal", 0x0600ABCD);
      if (!got) {
        ++failed;
      } else if (*got == text) {
        ++unchanged;
      } else {
        ADD_FAILURE() << "byte " << at - frame << " bit " << bit << " read back changed bytes";
      }
    }
  }
  // Unchanged reads are allowed but must stay rare, with more than 20 failures for each of them.
  // The strict comparison also fails if there were no failures at all.
  EXPECT_GT(failed, 20 * unchanged) << failed << " flips failed, " << unchanged << " read back unchanged";
}

// An honest frame of many zeros, read through a reader with and without a ceiling on one
// entry's content: without one the output buffer never grows past size + 1 (a buffer that
// grows geometrically would reach 32 MiB here); with one, a larger entry is refused before
// anything is allocated for it.
TEST(KsaBadInput, HugeEntriesAreBoundedByTheirSizeAndTheCeiling) {
  TempDir dir;
  // This is 20 * 1,048,576 = 20,971,520 bytes, the number that the refusal text below repeats.
  const std::uint32_t size = 20u << 20;
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0xB0B, 0, Bytes(size, 0)));
  ASSERT_TRUE(w.add("eor/portal", 0x5EED, 0, bytes_of("incompressible?")));
  ASSERT_TRUE(w.write(dir / "zeros.ksa"));
  {
    auto r = KsaReader::open(dir / "zeros.ksa");
    ASSERT_TRUE(r);
    // The frame has to be tiny for this to be a real test. Below 16 KiB, 64 times the stored bytes
    // is less than 1 MiB, so a first buffer chosen from the stored length is far too small for 20
    // MiB and has to grow.
    ASSERT_LT(r->find_entry_in_namespace("eor/portal", 0xB0B)->comp_size, 16u * 1024);
    AllocationProbe probe;
    auto got = r->get_file_in_namespace("eor/portal", 0xB0B);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), size);
    // The one byte above the recorded size is the whole allowance, so growth must be capped by
    // that size and not just double until the content fits.
    EXPECT_LE(probe.largest(), std::size_t{size} + 1);
  }
  struct Case {
    std::uint64_t ceiling;
    std::uint32_t id;
    std::string refusal;  // empty: the entry reads
  };
  // Each entry is tried one byte below its size and exactly at it. The ceiling is inclusive: 15
  // bytes are refused at 14 and read at 15.
  const std::vector<Case> cases = {
      {size - 1, 0xB0B, "entry 0x00000B0B holds 20971520 bytes, more than the 20971519 bytes allowed for one entry"},
      {size, 0xB0B, ""},
      {14, 0x5EED, "entry 0x00005EED holds 15 bytes, more than the 14 bytes allowed for one entry"},
      {15, 0x5EED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ceiling);
    auto r = KsaReader::open(dir / "zeros.ksa", KsaReaderOptions{.max_entry_size = c.ceiling});
    ASSERT_TRUE(r);
    AllocationProbe probe;
    auto got = r->get_file_in_namespace("eor/portal", c.id);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), DatError::Kind::Other);
    EXPECT_NE(got.error().to_string().find(c.refusal), std::string::npos) << got.error().to_string();
    // The refusal has to come from the recorded size alone. Even for the 20 MiB entry, no
    // allocation reaches 64 KiB, so nothing was decoded first.
    EXPECT_LT(probe.largest(), std::size_t{64} * 1024);
  }
}

// The index ends exactly at the end of the file, so a cut that spares the header still leaves the
// index short, even if just one byte is missing. Shorter cuts fail on the header itself.
TEST(KsaBadInput, EveryCutOfAnArchiveIsRefused) {
  const SmallArchive a;
  for (std::size_t n = 0; n < a.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = open_both(Bytes(a.bytes.begin(), a.bytes.begin() + static_cast<long>(n)));
    EXPECT_FALSE(r);
  }
  // The uncut archive must open, which shows that the refusals above come from the missing bytes
  // and not from the fixture.
  EXPECT_TRUE(open_both(a.bytes));
}

// Flipped bits in the header, the namespace metadata and the index: opening, listing,
// iterating and reading every entry may fail but never crash, hang or allocate more than
// the damaged counts could be backed by.
TEST(KsaBadInput, RandomBitFlipsNeverCrashOrOverAllocate) {
  const SmallArchive a;
  std::mt19937 rng(99);
  const std::size_t header_end = KsaHeader::SIZE;
  const std::size_t meta = a.metadata_offset();
  const std::size_t file_len = a.bytes.size();
  // A first decompression buffer is bounded by 64 times the stored bytes or 1 MiB; every
  // other allocation by the file's length.
  const std::size_t limit = std::max<std::size_t>(std::size_t{1} << 20, 64 * file_len) + 64;
  int opened = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = a.bytes;
    // Between one and four flips are made. Two of them may hit the same bit and cancel out, so a
    // round can end with fewer changes than it drew, or with none.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Pick the header, the metadata or the index.
      std::size_t pos = 0;
      // The region is drawn first and the position second, so the short header gets about as many
      // flips as the longer index. The stored content is left alone, as its damage is covered by
      // the tests above.
      switch (rng() % 3) {
        case 0: pos = rng() % header_end; break;
        case 1: pos = meta + rng() % a.metadata_size; break;
        default: pos = a.index_offset + rng() % (file_len - a.index_offset); break;
      }
      b[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    // The probe is set up before the reader, so opening is measured along with the reads. Moving
    // the bytes into the reader avoids a copy made just for the call.
    AllocationProbe probe;
    auto r = KsaReader::from_bytes(std::move(b));
    if (r) {
      ++opened;
      // Results are discarded because either outcome is acceptable here. Entries are reached by
      // key and also by walking the index, since a damaged record may be found by one route and
      // missed by the other. The walk can yield an error in place of an entry, hence the check
      // before read_entry.
      for (const auto& e : r->list_entries()) (void)r->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
      for (const auto& e : r->entries()) {
        if (e) (void)r->read_entry(*e);
      }
      for (const auto& span : r->namespace_spans()) (void)r->has_namespace(span.namespace_.as_str());
    }
    ASSERT_LE(probe.largest(), limit) << "round " << round;
  }
  // If each damaged archive were refused at opening, the listing and reading above would never run
  // and the test would pass without exercising them.
  EXPECT_GT(opened, 0);
}

TEST(KsaBadInput, UnfinishedStreamWriterLeavesARefusedFile) {
  TempDir dir;
  {
    // The writer is destroyed at the end of this block without being finished, after one entry has
    // gone into the file. The second block does the same without any entry.
    auto s = KsaStreamWriter::create(dir / "dropped.ksa");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_entry("eor/portal", 1, 0, bytes_of("never indexed")));
  }
  {
    auto s = KsaStreamWriter::create(dir / "empty-dropped.ksa");
    ASSERT_TRUE(s);
  }
  for (const char* name : {"dropped.ksa", "empty-dropped.ksa"}) {
    auto r = KsaReader::open((dir / name));
    ASSERT_FALSE(r);
    // The metadata offset is the index offset minus the metadata size, so 0 means that the two
    // header fields are still equal. The refusal comes from this check and not from the magic or
    // version, so both of those are already valid in an unfinished file.
    EXPECT_EQ(r.error().to_string(), "Corruption detected: KSA metadata offset 0 is within header area");
  }
  // Missing parent directories are not created. The writer reports this as Io, whereas the reader
  // gives PathError for a file that does not exist.
  auto create_in_missing_dir = KsaStreamWriter::create(dir / "no/such/dir.ksa");
  ASSERT_FALSE(create_in_missing_dir);
  EXPECT_EQ(create_in_missing_dir.error().kind(), DatError::Kind::Io);
}

}  // namespace
