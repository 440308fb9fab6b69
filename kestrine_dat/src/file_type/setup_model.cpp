#include "kestrine_dat/file_type/setup_model.hpp"

#include <fmt/format.h>

#include <source_location>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;
using bin::read_field;
using bin::write_field;

namespace {

constexpr std::string_view kName = SetupModel::record_name;
using Count = bin::CountLe<std::uint32_t>;
using KeyedTable = bin::Map<Count>;
using CountedList = bin::List<Count>;

// Passes a failure on under the context of the model's field `name`.
BinResult<void> as_field(BinResult<void> res, std::string_view name,
                         std::source_location loc = std::source_location::current()) {
  if (!res) [[unlikely]]
    return std::unexpected(std::move(res.error()).in_field(name, kName, loc));
  return res;
}

BinResult<void> read_placements(Reader& r, SetupModel& m) {
  auto count = r.i32();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < 0) {
    return std::unexpected(BinError::custom(
        r.pos(), fmt::format("SetupModel 0x{:08X} declared negative placement count {}", m.id, *count)));
  }
  const auto part_count = static_cast<std::uint32_t>(m.parts.size());
  for (std::int32_t i = 0; i < *count; ++i) {
    auto key = r.i32();
    if (!key) return std::unexpected(std::move(key.error()));
    auto placement = PlacementType::read(r, part_count);
    if (!placement) return std::unexpected(std::move(placement.error()));
    m.placements.insert_or_assign(*key, std::move(*placement));
  }
  return {};
}

BinResult<void> unpack_into(Reader& r, SetupModel& m) {
  if (auto res = read_field(r, m.id, "id", kName); !res) return res;
  if (auto res = read_field(r, m.flags, "flags", kName); !res) return res;
  if (auto res = read_field<CountedList>(r, m.parts, "parts", kName); !res) return res;
  const auto n = m.parts.size();
  if (m.flags & SetupModelFlags::HAS_PART_LINKS) {
    if (auto res = as_field(bin::read_n(r, n, m.part_links), "part_links"); !res) return res;
  }
  if (m.flags & SetupModelFlags::HAS_PART_VECTORS) {
    if (auto res = as_field(bin::read_n(r, n, m.part_vectors), "part_vectors"); !res) return res;
  }
  if (auto res = read_field<KeyedTable>(r, m.primary_locations, "primary_locations", kName); !res) return res;
  if (auto res = read_field<KeyedTable>(r, m.secondary_locations, "secondary_locations", kName); !res) return res;
  if (auto res = as_field(read_placements(r, m), "placements"); !res) return res;
  if (auto res = read_field<CountedList>(r, m.cylspheres, "cylspheres", kName); !res) return res;
  if (auto res = read_field<CountedList>(r, m.spheres, "spheres", kName); !res) return res;
  if (auto res = read_field(r, m.height, "height", kName); !res) return res;
  if (auto res = read_field(r, m.radius, "radius", kName); !res) return res;
  if (auto res = read_field(r, m.aux_value_1, "aux_value_1", kName); !res) return res;
  if (auto res = read_field(r, m.aux_value_2, "aux_value_2", kName); !res) return res;
  if (auto res = read_field(r, m.sorting_sphere, "sorting_sphere", kName); !res) return res;
  if (auto res = read_field(r, m.selection_sphere, "selection_sphere", kName); !res) return res;
  if (auto res = read_field<KeyedTable>(r, m.lights, "lights", kName); !res) return res;
  if (auto res = read_field<IdOrZero>(r, m.trailer_id_1, "trailer_id_1", kName); !res) return res;
  if (auto res = read_field<IdOrZero>(r, m.trailer_id_2, "trailer_id_2", kName); !res) return res;
  if (auto res = read_field<IdOrZero>(r, m.trailer_id_3, "trailer_id_3", kName); !res) return res;
  if (auto res = read_field<IdOrZero>(r, m.trailer_id_4, "trailer_id_4", kName); !res) return res;
  return read_field<IdOrZero>(r, m.trailer_id_5, "trailer_id_5", kName);
}

// A per-part list is held for every part when its flag is set, and empty otherwise.
BinResult<void> check_per_part(const SetupModel& m, std::size_t held, std::uint32_t flag, std::string_view name,
                               const Writer& w) {
  const std::size_t expected = (m.flags & flag) ? m.parts.size() : 0;
  if (held == expected) return {};
  return std::unexpected(BinError::custom(
      w.pos(), fmt::format("SetupModel 0x{:08X} holds {} {} where flags 0x{:08X} and {} parts call for {}", m.id,
                           held, name, m.flags, m.parts.size(), expected)));
}

BinResult<void> check_consistent(const SetupModel& m, const Writer& w) {
  if (auto res = check_per_part(m, m.part_links.size(), SetupModelFlags::HAS_PART_LINKS, "part_links", w); !res) {
    return res;
  }
  if (auto res = check_per_part(m, m.part_vectors.size(), SetupModelFlags::HAS_PART_VECTORS, "part_vectors", w);
      !res) {
    return res;
  }
  for (const auto& [key, placement] : m.placements) {
    if (placement.animation_frame.frames.size() != m.parts.size()) {
      return std::unexpected(BinError::custom(
          w.pos(), fmt::format("SetupModel 0x{:08X} placement {} holds {} frames for {} parts", m.id, key,
                               placement.animation_frame.frames.size(), m.parts.size())));
    }
  }
  return {};
}

BinResult<void> write_placements(Writer& w, const std::map<std::int32_t, PlacementType>& placements) {
  if (auto res = bin::CountLe<std::int32_t>::write_count(w, placements.size()); !res) return res;
  return bin::write_pairs(w, placements);
}

}  // namespace

BinResult<void> IdOrZero::read(Reader& r, std::optional<std::uint32_t>& m) {
  auto v = r.u32();
  if (!v) return std::unexpected(std::move(v.error()));
  m = *v == 0 ? std::nullopt : std::optional(*v);
  return {};
}

BinResult<void> IdOrZero::write(Writer& w, const std::optional<std::uint32_t>& m) {
  w.u32(m.value_or(0));
  return {};
}

BinResult<PlacementType> PlacementType::read(Reader& r, std::uint32_t part_count) {
  auto frame = AnimationFrame::read(r, part_count);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return PlacementType{std::move(*frame)};
}

BinResult<SetupModel> SetupModel::unpack(Reader& r) {
  const auto start = r.pos();
  SetupModel m;
  if (auto res = unpack_into(r, m); !res) {
    r.seek(start);
    return std::unexpected(std::move(res.error()));
  }
  return m;
}

BinResult<SetupModel> SetupModel::unpack(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return unpack(r);
}

BinResult<void> SetupModel::pack(Writer& w) const {
  if (auto res = check_consistent(*this, w); !res) return res;
  if (auto res = write_field(w, id, "id", kName); !res) return res;
  if (auto res = write_field(w, flags, "flags", kName); !res) return res;
  if (auto res = write_field<CountedList>(w, parts, "parts", kName); !res) return res;
  if (auto res = as_field(bin::write_all(w, part_links), "part_links"); !res) return res;
  if (auto res = as_field(bin::write_all(w, part_vectors), "part_vectors"); !res) return res;
  if (auto res = write_field<KeyedTable>(w, primary_locations, "primary_locations", kName); !res) return res;
  if (auto res = write_field<KeyedTable>(w, secondary_locations, "secondary_locations", kName); !res) return res;
  if (auto res = as_field(write_placements(w, placements), "placements"); !res) return res;
  if (auto res = write_field<CountedList>(w, cylspheres, "cylspheres", kName); !res) return res;
  if (auto res = write_field<CountedList>(w, spheres, "spheres", kName); !res) return res;
  if (auto res = write_field(w, height, "height", kName); !res) return res;
  if (auto res = write_field(w, radius, "radius", kName); !res) return res;
  if (auto res = write_field(w, aux_value_1, "aux_value_1", kName); !res) return res;
  if (auto res = write_field(w, aux_value_2, "aux_value_2", kName); !res) return res;
  if (auto res = write_field(w, sorting_sphere, "sorting_sphere", kName); !res) return res;
  if (auto res = write_field(w, selection_sphere, "selection_sphere", kName); !res) return res;
  if (auto res = write_field<KeyedTable>(w, lights, "lights", kName); !res) return res;
  if (auto res = write_field<IdOrZero>(w, trailer_id_1, "trailer_id_1", kName); !res) return res;
  if (auto res = write_field<IdOrZero>(w, trailer_id_2, "trailer_id_2", kName); !res) return res;
  if (auto res = write_field<IdOrZero>(w, trailer_id_3, "trailer_id_3", kName); !res) return res;
  if (auto res = write_field<IdOrZero>(w, trailer_id_4, "trailer_id_4", kName); !res) return res;
  return write_field<IdOrZero>(w, trailer_id_5, "trailer_id_5", kName);
}

BinResult<Bytes> SetupModel::pack() const {
  Writer w;
  if (auto res = pack(w); !res) return std::unexpected(std::move(res.error()));
  return std::move(w).take();
}

}  // namespace kestrine_dat
