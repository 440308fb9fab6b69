// Poses and the events fired with them, shared by setup models, animations and physics
// scripts. A hook's body is kept as raw bytes (padding included), so any hook of a known
// type writes back exactly as it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::bin::BinResult;
using kestrine_common::bin::Bytes;
using kestrine_common::bin::Reader;
using kestrine_common::bin::Writer;

// An event record: its type decides how many payload bytes follow.
struct AnimationHook {
  // Types 0 to 26 are known; 27 and above are rejected.
  static constexpr std::uint32_t MAX_TYPE = 26;
  // The type whose payload is a part index and a compact or extended part identifier.
  static constexpr std::uint32_t REPLACE_OBJECT = 5;

  std::uint32_t hook_type = 0;
  std::int32_t direction = 0;
  // The body, followed by the padding that brings the hook to a multiple of 4 bytes.
  kestrine_common::bin::RawBytes payload;

  static constexpr std::string_view record_name = "AnimationHook";
  static constexpr bool hand_written = true;  // the hook type decides the payload's length
  static constexpr auto fields() {
    return std::tuple{field("hook_type", &AnimationHook::hook_type), field("direction", &AnimationHook::direction),
                      field("payload", &AnimationHook::payload)};
  }

  // Payload bytes of a fixed-size type (padding included), or nothing for the
  // replace-object type (3 or 5 bytes, padded to 4 or 8) and unknown types.
  static std::optional<std::size_t> fixed_payload_size(std::uint32_t hook_type);

  // Reads one hook with its padding. An unknown type fails with
  // "Unsupported AnimationHook type: 0x<type as 8 hex digits>".
  static BinResult<AnimationHook> read(Reader& r);
  // Writes type, direction and payload unchanged. Fails, writing nothing, when the type is
  // unknown or the payload is not what the reader would take for that type, since such a
  // hook would not read back.
  BinResult<void> write(Writer& w) const;
};

// Exactly `length` bytes, or the end-of-data error.
BinResult<Bytes> read_exact_payload(Reader& r, std::size_t length);
// The replace-object body as stored: a part index byte and a 16-bit part identifier, plus a
// second 16-bit half when the first has its top bit (0x8000) set: 3 or 5 bytes.
BinResult<Bytes> read_replace_object_payload(Reader& r);

// A pose of all parts of an object, with the hooks fired at it. The number of frames is
// the owner's part count; it is not stored. Read with read_given(r, part count).
struct AnimationFrame {
  std::vector<Frame> frames;
  std::vector<AnimationHook> hooks;

  static constexpr std::string_view record_name = "AnimationFrame";
  static constexpr bool field_contexts = false;  // errors are those of its frames and hooks
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{list_by("frames", &AnimationFrame::frames, given_count),
                      field<U32CountList<>>("hooks", &AnimationFrame::hooks)};
  }
};

}  // namespace kestrine_dat
