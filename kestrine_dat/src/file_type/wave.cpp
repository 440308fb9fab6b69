#include "kestrine_dat/file_type/wave.hpp"


namespace kestrine_dat {

namespace bin = kestrine_common::bin;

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
