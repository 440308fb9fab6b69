// The motion-kinematics file ("KTOM", version 1): the library's own compact file that keeps only
// what movement prediction needs from many motion tables (per cycle its velocity and omega) and
// which motion table each setup model uses. Written deterministically: entries in ascending order.
//
// These records add no field contexts of their own: a short read is the plain end of data.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/motion_table.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

inline constexpr std::uint32_t MOTION_KINEMATICS_MAGIC = 0x4D4F544B;  // "KTOM"
inline constexpr std::uint32_t MOTION_KINEMATICS_VERSION = 1;

struct MotionTableKinematics {
  FileId id = 0;  // the motion table's id, also its key in MotionKinematics::tables
  std::uint32_t default_style = 0;
  std::map<std::uint32_t, MotionCommandKinematics> cycles;  // by cycle key

  static constexpr std::string_view record_name = "MotionTableKinematics";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &MotionTableKinematics::id),
                      field("default_style", &MotionTableKinematics::default_style),
                      field<U32CountMap<>>("cycles", &MotionTableKinematics::cycles)};
  }
};

struct MotionKinematics {
  std::uint32_t magic = MOTION_KINEMATICS_MAGIC;  // kept as read
  std::uint32_t version = MOTION_KINEMATICS_VERSION;  // kept as read
  std::map<FileId, FileId> setup_defaults;  // setup id -> motion table id
  std::map<FileId, MotionTableKinematics> tables;  // by table id

  static constexpr std::string_view record_name = "MotionKinematics";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using N = CountLe<std::uint32_t>;
    return std::tuple{field("magic", &MotionKinematics::magic), field("version", &MotionKinematics::version),
                      field<Map<N>>("setup_defaults", &MotionKinematics::setup_defaults),
                      field<KeyedRecords<N, &MotionTableKinematics::id>>("tables", &MotionKinematics::tables)};
  }
  static BinResult<MotionKinematics> read(Reader& r) { return kestrine_common::bin::read<MotionKinematics>(r); }
  BinResult<void> write(Writer& w) const { return kestrine_common::bin::write_fields(w, *this); }

  // The kinematics of the cycle (style, motion) of a table: the key keeps the low 20 bits of the
  // motion. Null when the table or the cycle is not held.
  const MotionCommandKinematics* cycle_kinematics(std::uint32_t table_id, std::uint32_t style,
                                                  std::uint32_t motion) const;
};

// Collects the kinematics of motion tables: every cycle that has a velocity or an omega.
class MotionKinematicsBuilder {
 public:
  // Adds (or replaces) the table's record.
  void add_table(const MotionTable& table);
  // Names the motion table a setup model uses.
  void add_setup_default(std::uint32_t setup_id, std::uint32_t motion_table_id);
  // Parses and adds every motion table that `source` lists (the entries its namespaces classify
  // as motion tables); a table that does not parse is an error naming its id.
  Result<void> add_source(const ResourceSource& source);
  [[nodiscard]] std::size_t table_count() const { return out_.tables.size(); }
  MotionKinematics finish() && { return std::move(out_); }

 private:
  MotionKinematics out_;
};

// The kinematics record of one motion table.
MotionTableKinematics table_kinematics(const MotionTable& table);

}  // namespace kestrine_dat
