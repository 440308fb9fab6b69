// The contract table (portal file 0x0E00001D): quest contracts with their texts, quest-flag names
// and the positions of their givers and quest areas.
//
// These records add no field contexts of their own: a short read is the plain end of data.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/hash_table.hpp"
#include "kestrine_dat/file_type/char_gen.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// One contract, a record of variable size: two 32-bit numbers, eleven strings and three positions.
// Past the first string no field has a fixed offset, so a contract can only be read front to back
// from its start.
struct Contract {
  std::uint32_t version = 0;
  std::uint32_t contract_id = 0;
  std::string contract_name;
  std::string description;
  std::string description_progress;
  std::string name_npc_start;
  std::string name_npc_end;
  std::string questflag_stamped;
  std::string questflag_started;
  std::string questflag_finished;
  std::string questflag_progress;
  std::string questflag_timer;
  std::string questflag_repeat_time;
  Position location_npc_start;
  Position location_npc_end;
  Position location_quest_area;

  static constexpr std::string_view record_name = "Contract";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using C = Contract;
    // The strings name their stored form because std::string alone does not settle it: the mapper
    // files keep the same type as CompressedLengthString. Entries stand in file order; swapping
    // two of the strings would still compile and read, but would put each text in the other's
    // member.
    return std::tuple{field("version", &C::version),
                      field("contract_id", &C::contract_id),
                      field<PascalString16Aligned>("contract_name", &C::contract_name),
                      field<PascalString16Aligned>("description", &C::description),
                      field<PascalString16Aligned>("description_progress", &C::description_progress),
                      field<PascalString16Aligned>("name_npc_start", &C::name_npc_start),
                      field<PascalString16Aligned>("name_npc_end", &C::name_npc_end),
                      field<PascalString16Aligned>("questflag_stamped", &C::questflag_stamped),
                      field<PascalString16Aligned>("questflag_started", &C::questflag_started),
                      field<PascalString16Aligned>("questflag_finished", &C::questflag_finished),
                      field<PascalString16Aligned>("questflag_progress", &C::questflag_progress),
                      field<PascalString16Aligned>("questflag_timer", &C::questflag_timer),
                      field<PascalString16Aligned>("questflag_repeat_time", &C::questflag_repeat_time),
                      field("location_npc_start", &C::location_npc_start),
                      field("location_npc_end", &C::location_npc_end),
                      field("location_quest_area", &C::location_quest_area)};
  }
};

struct ContractTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::CONTRACT_TABLE;

  FileId id = 0;
  // Being an ordered map, it is walked by ascending key, whatever order the file has. The key is
  // stored by the hash table, in addition to the contract_id inside the record.
  std::map<std::uint32_t, Contract> contracts;

  static constexpr std::string_view record_name = "ContractTable";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &ContractTable::id), field<HashTable<>>("contracts", &ContractTable::contracts)};
  }
  // Takes bytes already fetched, so finding the file by FILE_ID is left to the caller. The generic
  // unpack follows fields() and, through the hash table, Contract::fields() for the entries: a
  // change of format belongs in those tuples, not here. A failed read is reported in the
  // BinResult.
  static BinResult<ContractTable> unpack(std::span<const std::uint8_t> bytes) {
    return kestrine_common::bin::unpack<ContractTable>(bytes);
  }
};

}  // namespace kestrine_dat
