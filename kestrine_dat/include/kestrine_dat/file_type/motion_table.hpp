// Motion tables (portal files 0x09xxxxxx): which animations a model plays for each stance
// (style) and motion command, and how fast it moves or turns while a cycle plays.
//
// These records add no field contexts of their own: a short read is the plain end of data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The key of a cycle: the style in the upper 16 bits (its own upper bits fall away), the low bits
// of the motion below.
constexpr std::uint32_t cycle_key(std::uint32_t style, std::uint32_t motion_low_bits) {
  return (style << 16) | motion_low_bits;
}

// How fast a model moves and turns while a motion plays.
struct MotionCommandKinematics {
  std::optional<Vector3> velocity;
  std::optional<Vector3> omega;

  static constexpr std::string_view record_name = "MotionCommandKinematics";
  // Stored as presence flags (0x1 velocity, 0x2 omega; other bits ignored) and then the
  // vectors present: flags that are not a field of their own, so it is read by hand.
  static constexpr bool hand_written = true;
  static constexpr auto fields() {
    return std::tuple{field("velocity", &MotionCommandKinematics::velocity),
                      field("omega", &MotionCommandKinematics::omega)};
  }
  static BinResult<MotionCommandKinematics> read(Reader& r);
  BinResult<void> write(Writer& w) const;
};

// One animation of a motion: 16 bytes.
struct AnimData {
  FileId anim_id = 0;
  std::int32_t low_frame = 0;
  std::int32_t high_frame = 0;
  float framerate = 0;

  static constexpr std::string_view record_name = "AnimData";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    return std::tuple{field("anim_id", &AnimData::anim_id), field("low_frame", &AnimData::low_frame),
                      field("high_frame", &AnimData::high_frame), field("framerate", &AnimData::framerate)};
  }
};

struct MotionDataFlags {
  static constexpr std::uint8_t HAS_VELOCITY = 0x1;
  static constexpr std::uint8_t HAS_OMEGA = 0x2;
};

struct MotionData {
  std::uint8_t bitfield = 0;
  std::uint8_t flags = 0;  // only MotionDataFlags bits are kept; must agree with the vectors held
  std::vector<AnimData> anims;
  std::optional<Vector3> velocity;
  std::optional<Vector3> omega;

  static constexpr std::string_view record_name = "MotionData";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto velocity_flag = [](const MotionData& d) { return (d.flags & MotionDataFlags::HAS_VELOCITY) != 0; };
    constexpr auto velocity_held = [](const MotionData& d) { return d.velocity.has_value(); };
    constexpr auto omega_flag = [](const MotionData& d) { return (d.flags & MotionDataFlags::HAS_OMEGA) != 0; };
    constexpr auto omega_held = [](const MotionData& d) { return d.omega.has_value(); };
    return std::tuple{count_slot<std::uint8_t, 0, Narrowing>("_anim_count", &MotionData::anims),
                      field("bitfield", &MotionData::bitfield),
                      field<Masked<0x3>>("flags", &MotionData::flags),
                      align4(),
                      list_by("anims", &MotionData::anims, Slot<0>{}),
                      when(velocity_flag, velocity_held, field("velocity", &MotionData::velocity)),
                      when(omega_flag, omega_held, field("omega", &MotionData::omega))};
  }
  // Flags that disagree with the vectors held would not read back.
  BinResult<void> check_write(const Writer& w) const;
};

// A motion-data map: u32 count, then (u32 key, MotionData) entries.
using MotionDataMap = std::map<std::uint32_t, MotionData>;
using MotionDataMapCodec = kestrine_common::bin::U32CountMap<>;
BinResult<MotionDataMap> parse_motion_data_map(Reader& r);

// The movement speeds of a table's default stance.
struct DefaultMovementProfile {
  std::optional<MotionCommandKinematics> walk_forward;
  std::optional<MotionCommandKinematics> run_forward;
  std::optional<MotionCommandKinematics> turn_left;
  std::optional<MotionCommandKinematics> turn_right;
  FileId motion_table_id = 0;
  std::uint32_t default_style = 0;

  static constexpr std::string_view record_name = "DefaultMovementProfile";
  static constexpr auto fields() {
    using P = DefaultMovementProfile;
    return std::tuple{field("walk_forward", &P::walk_forward), field("run_forward", &P::run_forward),
                      field("turn_left", &P::turn_left),       field("turn_right", &P::turn_right),
                      field("motion_table_id", &P::motion_table_id), field("default_style", &P::default_style)};
  }
};

// The low motion bits of the profile's cycles.
inline constexpr std::uint32_t WALK_FORWARD_MOTION = 0x05;
inline constexpr std::uint32_t RUN_FORWARD_MOTION = 0x07;
inline constexpr std::uint32_t TURN_LEFT_MOTION = 0x0E;
inline constexpr std::uint32_t TURN_RIGHT_MOTION = 0x0D;

struct MotionTable {
  FileId id = 0;
  std::uint32_t default_style = 0;
  std::map<std::uint32_t, std::uint32_t> style_defaults;  // style -> default motion
  MotionDataMap cycles;                                   // by cycle key
  MotionDataMap modifiers;
  std::map<std::uint32_t, MotionDataMap> links;  // transitions

  static constexpr std::string_view record_name = "MotionTable";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &MotionTable::id),
                      field("default_style", &MotionTable::default_style),
                      field<U32CountMap<>>("style_defaults", &MotionTable::style_defaults),
                      field<MotionDataMapCodec>("cycles", &MotionTable::cycles),
                      field<MotionDataMapCodec>("modifiers", &MotionTable::modifiers),
                      field<U32CountMap<Auto, MotionDataMapCodec>>("links", &MotionTable::links)};
  }
  static constexpr auto derived() {
    return std::tuple{kestrine_common::bin::derived(
        "default_movement_profile", [](const MotionTable& t) { return t.default_movement_profile(); })};
  }
  static BinResult<MotionTable> read(Reader& r) { return kestrine_common::bin::read<MotionTable>(r); }

  // The walk, run and turn cycles of the default style, each none when the table lacks it.
  DefaultMovementProfile default_movement_profile() const;
};

}  // namespace kestrine_dat
