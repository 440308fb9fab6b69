#include "kestrine_dat/file_type/degrade_info.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::read_field;
using bin::write_field;

BinResult<GfxObjDegradeInfo> GfxObjDegradeInfo::read(Reader& r) {
  GfxObjDegradeInfo d;
  if (auto res = read_field(r, d.id, "id", record_name); !res) return std::unexpected(std::move(res.error()));
  if (auto res = read_field(r, d.num_degrades, "num_degrades", record_name); !res)
    return std::unexpected(std::move(res.error()));
  if (auto res = bin::read_n(r, d.num_degrades, d.degrades); !res)
    return std::unexpected(std::move(res.error()).in_field("degrades", record_name));
  return d;
}

BinResult<GfxObjDegradeInfo> GfxObjDegradeInfo::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<GfxObjDegradeInfo>(bytes);
}

BinResult<void> GfxObjDegradeInfo::write(Writer& w) const {
  if (auto res = write_field(w, id, "id", record_name); !res) return res;
  // The count always matches the entries written.
  return write_field<bin::VecU32<>>(w, degrades, "degrades", record_name);
}

}  // namespace kestrine_dat
