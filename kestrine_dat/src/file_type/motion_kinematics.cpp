/*
 * Gathers the velocity and omega of motion cycles into a lookup by table, style and motion. The
 * builder takes tables singly or from a whole resource source, reduces each with table_kinematics
 * and stores it under its table id. Setup defaults are kept in a separate map from setup id to
 * motion table id.
 */
#include "kestrine_dat/file_type/motion_kinematics.hpp"

#include <fmt/format.h>

#include "kestrine_dat/file_type/mod.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

// The result points into the maps, so it lasts only as long as the entry does. Null means an
// unknown table or a cycle that has no recorded movement.
const MotionCommandKinematics* MotionKinematics::cycle_kinematics(std::uint32_t table_id, std::uint32_t style,
                                                                  std::uint32_t motion) const {
  auto table = tables.find(table_id);
  if (table == tables.end()) return nullptr;
  // Only the low 20 bits of the motion take part in the key: 0x45000005 becomes 0x00005.
  auto cycle = table->second.cycles.find(cycle_key(style, motion & 0xFFFFFu));
  return cycle == table->second.cycles.end() ? nullptr : &cycle->second;
}

MotionTableKinematics table_kinematics(const MotionTable& table) {
  MotionTableKinematics out{table.id, table.default_style, {}};
  for (const auto& [key, data] : table.cycles) {
    // Cycles with neither value are left out, which keeps the result small and makes them look the
    // same as missing cycles.
    if (data.velocity || data.omega) {
      out.cycles.insert_or_assign(out.cycles.end(), key, MotionCommandKinematics{data.velocity, data.omega});
    }
  }
  return out;
}

void MotionKinematicsBuilder::add_table(const MotionTable& table) {
  out_.tables.insert_or_assign(table.id, table_kinematics(table));
}

void MotionKinematicsBuilder::add_setup_default(std::uint32_t setup_id, std::uint32_t motion_table_id) {
  out_.setup_defaults.insert_or_assign(setup_id, motion_table_id);
}

// Stops at the first file that cannot be fetched or parsed; tables added before that stay in the
// builder.
Result<void> MotionKinematicsBuilder::add_source(const ResourceSource& source) {
  for (const auto& entry : source.list_entries()) {
    if (classify(entry.ns, entry.metadata.file_id) != DatFileType::MotionTable) continue;
    const auto id = entry.metadata.file_id;
    auto bytes = source.get_file_by_key(ResourceKey{entry.ns, id});
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto table = bin::unpack<MotionTable>(*bytes);
    if (!table) {
      return std::unexpected(DatError(DatError::Other{
          fmt::format("motion table {:08X} does not parse: {}", id, table.error().to_string())}));
    }
    add_table(*table);
  }
  return {};
}

}  // namespace kestrine_dat
