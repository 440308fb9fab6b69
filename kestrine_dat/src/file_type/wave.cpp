#include "kestrine_dat/file_type/wave.hpp"

#include <algorithm>
#include <limits>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {
// max(size, 0) bytes as the named field.
bin::BinResult<void> read_sized(bin::Reader& r, std::int32_t size, std::vector<std::uint8_t>& out,
                                std::string_view name) {
  auto b = r.take(static_cast<std::size_t>(std::max(size, 0)));
  if (!b) return std::unexpected(std::move(b.error()).in_field(name, Wave::record_name));
  out.assign(b->begin(), b->end());
  return {};
}
}  // namespace

bin::BinResult<Wave> Wave::read(bin::Reader& r) {
  Wave w;
  auto fail = [](bin::BinError e) { return bin::BinResult<Wave>(std::unexpected(std::move(e))); };
  if (auto e = bin::read_field(r, w.id, "id", record_name); !e) return fail(e.error());
  if (auto e = bin::read_field(r, w.header_size, "header_size", record_name); !e) return fail(e.error());
  if (auto e = bin::read_field(r, w.data_size, "data_size", record_name); !e) return fail(e.error());
  if (auto e = read_sized(r, w.header_size, w.header, "header"); !e) return fail(e.error());
  if (auto e = read_sized(r, w.data_size, w.data, "data"); !e) return fail(e.error());
  return w;
}

bin::BinResult<void> Wave::write(bin::Writer& w) const {
  constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (header.size() > max || data.size() > max) {
    return std::unexpected(bin::BinError::custom(w.pos(), "wave larger than its size fields can say")
                               .in_field(header.size() > max ? "header_size" : "data_size", record_name));
  }
  // A stored size that says the same as the bytes (a negative one for no bytes) is kept.
  auto size_of = [](std::int32_t stored, std::size_t len) {
    return static_cast<std::size_t>(std::max(stored, 0)) == len ? stored : static_cast<std::int32_t>(len);
  };
  w.u32(id);
  w.i32(size_of(header_size, header.size()));
  w.i32(size_of(data_size, data.size()));
  w.put_bytes(header);
  w.put_bytes(data);
  return {};
}

bin::BinResult<Wave> Wave::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Wave>(bytes); }

std::vector<std::uint8_t> Wave::to_riff_wav() const {
  const auto h = static_cast<std::uint32_t>(header.size());
  const auto d = static_cast<std::uint32_t>(data.size());
  bin::Writer w(header.size() + data.size() + 28);
  auto tag = [&](std::string_view t) { w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), 4)); };
  tag("RIFF");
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

}  // namespace kestrine_dat
