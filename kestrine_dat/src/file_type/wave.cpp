/*
 * Moves a sound between its dat record and a RIFF/WAVE file. The record's header bytes become the
 * body of the 'fmt ' chunk and its data bytes that of the 'data' chunk, both copied unchanged. The
 * way back walks the chunks, keeps the first of each of these two and skips others.
 */
#include "kestrine_dat/file_type/wave.hpp"

#include <fmt/format.h>


namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<Wave> Wave::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Wave>(bytes); }

std::vector<std::uint8_t> Wave::to_riff_wav() const {
  const auto h = static_cast<std::uint32_t>(header.size());
  const auto d = static_cast<std::uint32_t>(data.size());
  // 28 is the fixed part: 12 bytes of RIFF, size and WAVE, then 8 bytes of tag and size for each
  // of two chunks.
  bin::Writer w(header.size() + data.size() + 28);
  auto tag = [&](std::string_view t) { w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), 4)); };
  tag("RIFF");
  // Counts what follows this field: WAVE (4) and two chunk heads (16). An 18-byte header with 1000
  // bytes of data gives 1038.
  w.u32(h + d + 20);  // wraps at 32 bits
  tag("WAVE");
  tag("fmt ");
  w.u32(h);
  w.put_bytes(header);
  tag("data");
  w.u32(d);
  w.put_bytes(data);
  return std::move(w).take();
}

Result<Wave> Wave::from_riff_wav(std::span<const std::uint8_t> riff, std::uint32_t id) {
  auto fail = [](std::string text) { return std::unexpected(DatError(DatError::Other{std::move(text)})); };
  auto tag_at = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(riff.data() + at), 4); };
  auto u32_at = [&](std::size_t at) {
    return std::uint32_t{riff[at]} | std::uint32_t{riff[at + 1]} << 8 | std::uint32_t{riff[at + 2]} << 16 |
           std::uint32_t{riff[at + 3]} << 24;
  };
  if (riff.size() < 12 || tag_at(0) != "RIFF" || tag_at(8) != "WAVE") {
    return fail("not a RIFF/WAVE file (it begins with neither RIFF nor WAVE)");
  }
  Wave w;
  w.id = id;
  bool have_fmt = false, have_data = false;
  // Chunks: a tag, a size and the body, padded to an even length.
  for (std::size_t at = 12; at + 8 <= riff.size();) {
    const auto tag = tag_at(at);
    const std::uint64_t size = u32_at(at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so this subtraction cannot go below zero.
    if (size > riff.size() - body) {
      return fail(fmt::format("the '{}' chunk at byte {} says {} bytes; {} follow", tag, at, size, riff.size() - body));
    }
    const auto bytes = riff.subspan(body, static_cast<std::size_t>(size));
    if (tag == "fmt " && !have_fmt) {
      w.header.assign(bytes.begin(), bytes.end());
      have_fmt = true;
    } else if (tag == "data" && !have_data) {
      w.data.assign(bytes.begin(), bytes.end());
      have_data = true;
    }
    // An odd size skips one pad byte: a 5-byte body at 20 puts the next chunk at 26.
    at = body + static_cast<std::size_t>(size) + (size & 1);
  }
  if (!have_fmt) return fail("the RIFF/WAVE file has no 'fmt ' chunk");
  if (!have_data) return fail("the RIFF/WAVE file has no 'data' chunk");
  // The size fields are signed 32-bit, so a longer chunk would not fit the casts below.
  if (w.header.size() > 0x7FFFFFFF || w.data.size() > 0x7FFFFFFF) return fail("the sound is over 2 GiB");
  w.header_size = static_cast<std::int32_t>(w.header.size());
  w.data_size = static_cast<std::int32_t>(w.data.size());
  return w;
}

}  // namespace kestrine_dat
