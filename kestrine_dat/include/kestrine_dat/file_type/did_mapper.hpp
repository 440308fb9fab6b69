// Data-id mappers (portal ids 0x25xxxxxx): the values of the server's and the client's
// enumerations mapped to names and to data ids.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct DidMapper {
  FileId id = 0;
  // Each map is preceded by a tag byte, kept as read.
  std::uint8_t server_id_tag = 0;
  std::map<std::uint32_t, FileId> server_enum_to_id;
  std::uint8_t server_name_tag = 0;
  std::map<std::uint32_t, std::string> server_enum_to_name;
  std::uint8_t client_id_tag = 0;
  std::map<std::uint32_t, FileId> client_enum_to_id;
  std::uint8_t client_name_tag = 0;
  std::map<std::uint32_t, std::string> client_enum_to_name;

  static constexpr std::string_view record_name = "DidMapper";
  // Failures are plain end of data, without contexts of the mapper's own.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{
        field("id", &DidMapper::id),
        field("server_id_tag", &DidMapper::server_id_tag),
        field<CompressedCountMap<>>("server_enum_to_id", &DidMapper::server_enum_to_id),
        field("server_name_tag", &DidMapper::server_name_tag),
        field<CompressedCountMap<Auto, CompressedLengthString>>("server_enum_to_name", &DidMapper::server_enum_to_name),
        field("client_id_tag", &DidMapper::client_id_tag),
        field<CompressedCountMap<>>("client_enum_to_id", &DidMapper::client_enum_to_id),
        field("client_name_tag", &DidMapper::client_name_tag),
        field<CompressedCountMap<Auto, CompressedLengthString>>("client_enum_to_name",
                                                                &DidMapper::client_enum_to_name)};
  }
  static kestrine_common::bin::BinResult<DidMapper> read_le(kestrine_common::bin::Reader& r);
};

namespace did_mapper {
// A name: compressed-u32 length, then the bytes as text (nothing dropped, no alignment).
kestrine_common::bin::BinResult<std::string> read_pstring_byte(kestrine_common::bin::Reader& r);
}  // namespace did_mapper

}  // namespace kestrine_dat
