/*
 * Reads and writes animation hooks, each a type, a direction and a payload whose size depends on
 * the type. The payload is kept as raw bytes with its padding included, so writing a hook
 * reproduces what was read. Most sizes come from a table; the replace-object type has to be sized
 * from a flag in its own bytes. The reading functions put the reader back where it started on
 * failure, and write checks the payload against the size that reading would take.
 */
#include "kestrine_dat/file_type/animation_hook.hpp"

#include <fmt/format.h>

#include <array>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;

namespace {

// Payload bytes by hook type; -1 marks the replace-object type, whose size depends on
// its contents.
constexpr std::array<int, AnimationHook::MAX_TYPE + 1> kPayloadSize = {
    0,   // 0
    4,   // 1
    4,   // 2
    28,  // 3
    0,   // 4
    -1,  // 5: replace object
    4,   // 6
    16,  // 7
    12,  // 8
    16,  // 9
    12,  // 10
    16,  // 11
    8,   // 12
    40,  // 13
    4,   // 14
    4,   // 15
    4,   // 16
    0,   // 17
    4,   // 18
    8,   // 19
    12,  // 20
    16,  // 21
    12,  // 22
    8,   // 23
    12,  // 24
    4,   // 25
    40,  // 26
};

// The part identifier of a replace-object body is extended when its first half has this bit.
constexpr std::uint16_t kExtendedPartId = 0x8000;

// Bytes that bring a hook of `length` bytes to a multiple of 4.
constexpr std::size_t padding_after(std::uint64_t length) { return static_cast<std::size_t>((4 - length % 4) % 4); }

// The payload size (padding included) the reader takes for `hook` as held, or nothing when
// it would not read back.
std::optional<std::size_t> stored_payload_size(const AnimationHook& hook) {
  if (auto fixed = AnimationHook::fixed_payload_size(hook.hook_type)) return fixed;
  // The flag sits in bytes 1 and 2, so a shorter payload can't be sized.
  if (hook.hook_type != AnimationHook::REPLACE_OBJECT || hook.payload.size() < 3) return std::nullopt;
  const auto first_half = static_cast<std::uint16_t>(hook.payload[1] | (hook.payload[2] << 8));
  // The body is 3 or 5 bytes. After the 8-byte header that makes 11 or 13, padded to 12 or 16,
  // which leaves 4 or 8 bytes of payload.
  return (first_half & kExtendedPartId) ? 8 : 4;
}

// May leave the reader part-way through on failure; AnimationHook::read rewinds it.
BinResult<AnimationHook> read_hook(Reader& r) {
  const auto start = r.pos();
  AnimationHook h;
  auto type = r.u32();
  if (!type) return std::unexpected(std::move(type.error()));
  auto direction = r.i32();
  if (!direction) return std::unexpected(std::move(direction.error()));
  h.hook_type = *type;
  h.direction = *direction;
  // Has to precede the table lookup below, which uses the type as its index.
  if (h.hook_type > AnimationHook::MAX_TYPE) {
    return std::unexpected(
        BinError::custom(r.pos(), fmt::format("Unsupported AnimationHook type: 0x{:08X}", h.hook_type)));
  }
  auto body = h.hook_type == AnimationHook::REPLACE_OBJECT
                  ? read_replace_object_payload(r)
                  : read_exact_payload(r, static_cast<std::size_t>(kPayloadSize[h.hook_type]));
  if (!body) return std::unexpected(std::move(body.error()));
  h.payload = std::move(*body);
  // Padding is measured from the start of the hook, header included.
  auto padding = r.take(padding_after(r.pos() - start));
  if (!padding) return std::unexpected(std::move(padding.error()));
  h.payload.insert(h.payload.end(), padding->begin(), padding->end());
  return h;
}

}  // namespace

// Gives nothing both for unknown types and for replace-object, so callers must check the type to
// tell them apart.
std::optional<std::size_t> AnimationHook::fixed_payload_size(std::uint32_t hook_type) {
  if (hook_type > MAX_TYPE || kPayloadSize[hook_type] < 0) return std::nullopt;
  return static_cast<std::size_t>(kPayloadSize[hook_type]);
}

BinResult<Bytes> read_exact_payload(Reader& r, std::size_t length) {
  auto b = r.take(length);
  if (!b) return std::unexpected(std::move(b.error()));
  return Bytes(b->begin(), b->end());
}

BinResult<Bytes> read_replace_object_payload(Reader& r) {
  const auto start = r.pos();
  auto head = r.take(3);
  if (!head) return std::unexpected(std::move(head.error()));
  // Low byte first: 0x34, 0x80 gives 0x8034, which has the flag set, so two more bytes follow.
  const auto first_half = static_cast<std::uint16_t>((*head)[1] | ((*head)[2] << 8));
  Bytes out(head->begin(), head->end());
  if (first_half & kExtendedPartId) {
    auto second_half = r.take(2);
    if (!second_half) {
      // The first three bytes have already been taken, so they are given back.
      r.seek(start);
      return std::unexpected(std::move(second_half.error()));
    }
    out.insert(out.end(), second_half->begin(), second_half->end());
  }
  return out;
}

BinResult<AnimationHook> AnimationHook::read(Reader& r) {
  const auto start = r.pos();
  auto h = read_hook(r);
  if (!h) r.seek(start);
  return h;
}

BinResult<void> AnimationHook::write(Writer& w) const {
  if (hook_type > MAX_TYPE) {
    return std::unexpected(BinError::custom(w.pos(), fmt::format("Unsupported AnimationHook type: 0x{:08X}", hook_type)));
  }
  // Checked before the first byte is written, so a refused hook leaves the writer untouched.
  const auto expected = stored_payload_size(*this);
  if (!expected || *expected != payload.size()) {
    return std::unexpected(BinError::custom(
        w.pos(), fmt::format("AnimationHook of type {} holds a {}-byte payload, which would not read back",
                             hook_type, payload.size())));
  }
  w.u32(hook_type);
  w.i32(direction);
  // No padding is added here because the payload already carries it.
  w.put_bytes(payload);
  return {};
}

}  // namespace kestrine_dat
