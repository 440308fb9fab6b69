/*
 * Reads and writes the optional velocity and omega of a motion, checks motion data before it is
 * written, and derives a default movement profile from a table's cycles. The kinematics form
 * starts with a flags byte that says which vectors follow, velocity before omega.
 */
#include "kestrine_dat/file_type/motion_table.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<MotionCommandKinematics> MotionCommandKinematics::read(Reader& r) {
  MotionCommandKinematics k;
  auto flags = r.u8();
  if (!flags) return std::unexpected(std::move(flags.error()));
  // Bit 0x1 announces velocity and 0x2 omega; other bits are ignored. A flags byte of 2 is
  // followed by omega alone.
  if ((*flags & 0x1) != 0) {
    auto v = bin::read<Vector3>(r);
    if (!v) return std::unexpected(std::move(v.error()));
    k.velocity = *v;
  }
  if ((*flags & 0x2) != 0) {
    auto v = bin::read<Vector3>(r);
    if (!v) return std::unexpected(std::move(v.error()));
    k.omega = *v;
  }
  return k;
}

BinResult<void> MotionCommandKinematics::write(Writer& w) const {
  // The flags come from what is held, so they cannot disagree with the vectors that follow; both
  // present gives 3.
  w.u8(static_cast<std::uint8_t>((velocity ? 0x1 : 0) | (omega ? 0x2 : 0)));
  if (velocity) {
    if (auto res = bin::write(w, *velocity); !res) return res;
  }
  if (omega) {
    if (auto res = bin::write(w, *omega); !res) return res;
  }
  return {};
}

// Here flags is a stored field beside the optionals, so the two can drift apart; a mismatch would
// make a reader expect different bytes from those written.
BinResult<void> MotionData::check_write(const Writer& w) const {
  const bool v = (flags & MotionDataFlags::HAS_VELOCITY) != 0;
  const bool o = (flags & MotionDataFlags::HAS_OMEGA) != 0;
  if ((flags & ~(MotionDataFlags::HAS_VELOCITY | MotionDataFlags::HAS_OMEGA)) != 0) {
    return std::unexpected(bin::BinError::custom(w.pos(), "MotionData flags hold bits other than velocity and omega"));
  }
  if (v != velocity.has_value() || o != omega.has_value()) {
    return std::unexpected(bin::BinError::custom(w.pos(), "MotionData flags disagree with the velocity and omega held"));
  }
  return {};
}

BinResult<MotionDataMap> parse_motion_data_map(Reader& r) {
  MotionDataMap m;
  const auto start = r.pos();
  if (auto res = MotionDataMapCodec::read(r, m); !res) {
    // A failed parse puts the reader back where it began, so the caller can try something else
    // from there.
    r.seek(start);
    return std::unexpected(std::move(res.error()));
  }
  return m;
}

DefaultMovementProfile MotionTable::default_movement_profile() const {
  const auto find = [&](std::uint32_t motion) -> std::optional<MotionCommandKinematics> {
    // Looks under the table's own default style. A missing cycle gives nullopt, while a cycle
    // without movement gives a value whose two members are empty.
    auto it = cycles.find(cycle_key(default_style, motion));
    if (it == cycles.end()) return std::nullopt;
    return MotionCommandKinematics{it->second.velocity, it->second.omega};
  };
  return DefaultMovementProfile{find(WALK_FORWARD_MOTION), find(RUN_FORWARD_MOTION), find(TURN_LEFT_MOTION),
                                find(TURN_RIGHT_MOTION),   id,                       default_style};
}

}  // namespace kestrine_dat
