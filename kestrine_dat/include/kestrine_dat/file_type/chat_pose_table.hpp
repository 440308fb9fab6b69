// The chat pose table (portal file 0x0E000007): which emote each chat command plays, and the
// texts the actor and onlookers see.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/hash_table.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct ChatEmoteData {
  std::string my_emote;     // shown to the actor
  std::string other_emote;  // shown to others

  static constexpr std::string_view record_name = "ChatEmoteData";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<PascalString16Aligned>("my_emote", &ChatEmoteData::my_emote),
                      field<PascalString16Aligned>("other_emote", &ChatEmoteData::other_emote)};
  }
};

struct ChatPoseTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::CHAT_POSE_TABLE;

  FileId id = 0;
  std::map<std::string, std::string> chat_pose_hash;     // chat command -> pose name
  std::map<std::string, ChatEmoteData> chat_emote_hash;  // pose name -> texts

  static constexpr std::string_view record_name = "ChatPoseTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{
        field("id", &ChatPoseTable::id),
        field<HashTable<PascalString16Aligned, PascalString16Aligned>>("chat_pose_hash",
                                                                       &ChatPoseTable::chat_pose_hash),
        field<HashTable<Auto, PascalString16Aligned>>("chat_emote_hash", &ChatPoseTable::chat_emote_hash)};
  }
};

}  // namespace kestrine_dat
