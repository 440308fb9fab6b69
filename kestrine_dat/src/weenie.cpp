/*
 * Converts an object template's properties to and from seven consecutive buckets, one for each
 * value family. Nothing in the stream says which family a bucket holds, so reading and writing
 * must keep the same order and the same value codecs. The first error ends the work and is handed
 * up; `unpack` turns it into a `DatError`.
 */
#include "kestrine_dat/weenie.hpp"

#include <string>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;
using bin::BinResult;

namespace {

using Properties = kestrine_common::properties::WorldObjectProperties;

// One bucket: a u16 count, then (u32 number, value) entries applied to `p` in file order.
template <class V, class ReadValue>
BinResult<void> read_bucket(bin::Reader& r, ReadValue read_value, Properties& p,
                            void (Properties::*apply)(std::uint32_t, V)) {
  auto n = r.u16();
  if (!n) return std::unexpected(std::move(n.error()));
  // A count of zero is a valid, empty bucket. When a later entry fails, the earlier ones have
  // already been applied to `p`.
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto key = r.u32();
    if (!key) return std::unexpected(std::move(key.error()));
    V v{};
    if (auto res = read_value(r, v); !res) return res;
    (p.*apply)(*key, std::move(v));
  }
  return {};
}

template <class Map, class WriteValue>
BinResult<void> write_bucket(bin::Writer& w, const Map& m, WriteValue write_value) {
  // This must precede the narrowing below: 65536 entries would be written as a count of 0, and a
  // reader would take the first entry for the next bucket.
  if (m.size() > 0xFFFF) return std::unexpected(BinError::custom(w.pos(), "more than 65535 properties of a family"));
  w.u16(static_cast<std::uint16_t>(m.size()));
  for (const auto& [key, v] : m) {
    w.u32(key.repr());
    if (auto res = write_value(w, v); !res) return res;
  }
  return {};
}

// Gives `bin::Auto` a plain function for each type, which can be passed by name as a bucket's
// value codec.
template <class T>
BinResult<void> read_plain(bin::Reader& r, T& v) {
  return bin::Auto::read(r, v);
}
template <class T>
BinResult<void> write_plain(bin::Writer& w, const T& v) {
  return bin::Auto::write(w, v);
}

}  // namespace

BinResult<void> Weenie::read_properties(bin::Reader& r, Weenie& t) {
  auto& p = t.properties;
  if (auto res = read_bucket(r, read_plain<std::int32_t>, p, &Properties::apply_raw_int); !res) return res;
  if (auto res = read_bucket(r, read_plain<std::int64_t>, p, &Properties::apply_raw_int64); !res) return res;
  if (auto res = read_bucket(r, bin::Bool<std::uint8_t>::read, p, &Properties::apply_raw_bool); !res) return res;
  if (auto res = read_bucket(r, read_plain<double>, p, &Properties::apply_raw_float); !res) return res;
  if (auto res = read_bucket(r, bin::PascalString16Aligned::read, p, &Properties::apply_raw_string); !res) return res;
  if (auto res = read_bucket(r, read_plain<std::uint32_t>, p, &Properties::apply_raw_did); !res) return res;
  // Data ids and instance ids have the same layout, a u32 key and a u32 value, so swapping these
  // two reads would still parse but file the values under the wrong family.
  return read_bucket(r, read_plain<std::uint32_t>, p, &Properties::apply_raw_iid);
}

// Mirrors `read_properties` bucket for bucket; a change to one needs the same change in the other.
BinResult<void> Weenie::write_properties(bin::Writer& w, const Weenie& t) {
  const auto& p = t.properties;
  if (auto res = write_bucket(w, p.ints, write_plain<std::int32_t>); !res) return res;
  if (auto res = write_bucket(w, p.int64s, write_plain<std::int64_t>); !res) return res;
  if (auto res = write_bucket(w, p.bools, bin::Bool<std::uint8_t>::write); !res) return res;
  if (auto res = write_bucket(w, p.floats, write_plain<double>); !res) return res;
  if (auto res = write_bucket(w, p.strings, bin::PascalString16Aligned::write); !res) return res;
  if (auto res = write_bucket(w, p.data_ids, write_plain<std::uint32_t>); !res) return res;
  auto res = write_bucket(w, p.instance_ids, write_plain<std::uint32_t>);
  return res;
}

Result<Weenie> Weenie::unpack(std::span<const std::uint8_t> bytes) {
  auto t = bin::unpack<Weenie>(bytes);
  if (!t) return std::unexpected(DatError(std::move(t.error())));
  return std::move(*t);
}

}  // namespace kestrine_dat
