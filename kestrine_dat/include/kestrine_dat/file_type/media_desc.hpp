// Media descriptions: one step of what a user-interface state plays (an image, a movie, a
// sound, an animation, a pause, a fade, a cursor, a jump to another state).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

enum class MediaType : std::uint32_t {
  Undef = 0,
  Movie = 1,
  Alpha = 2,
  Animation = 3,
  Cursor = 4,
  Image = 5,
  Jump = 6,
  Message = 7,
  Pause = 8,
  Sound = 9,
  State = 10,
  Fade = 11,
  Stretch = 12,
};
std::string_view to_string(MediaType t);
// The type of a name to_string gives; false for others.
bool from_string(std::string_view name, MediaType& out);

// The variants, one per type with a wire layout. Values whose meaning is not known are kept as
// their 32 bits.
namespace media {
#define KESTRINE_MEDIA_RECORD(Name, ...)                          \
  static constexpr std::string_view record_name = "MediaDesc::" #Name; \
  static constexpr std::string_view variant_name = #Name;          \
  static constexpr MediaType media_type = MediaType::Name;         \
  static constexpr auto fields() {                                 \
    using namespace kestrine_common::bin;                          \
    return std::tuple{__VA_ARGS__};                                \
  }
struct Movie {
  std::string file_name;
  bool flag = false;
  KESTRINE_MEDIA_RECORD(Movie, field<CompressedLengthString>("file_name", &Movie::file_name),
                        field<Bool<std::uint8_t>>("flag", &Movie::flag))
};
struct Alpha {
  std::uint32_t value_a = 0;
  KESTRINE_MEDIA_RECORD(Alpha, field("value_a", &Alpha::value_a))
};
struct Animation {
  std::uint32_t value_a = 0;
  std::uint32_t value_b = 0;
  std::vector<std::uint32_t> frames;
  KESTRINE_MEDIA_RECORD(Animation, field("value_a", &Animation::value_a), field("value_b", &Animation::value_b),
                        field<U32CountList<>>("frames", &Animation::frames))
};
struct Cursor {
  std::uint32_t value_a = 0;
  std::uint32_t value_b = 0;
  std::uint32_t value_c = 0;
  KESTRINE_MEDIA_RECORD(Cursor, field("value_a", &Cursor::value_a), field("value_b", &Cursor::value_b),
                        field("value_c", &Cursor::value_c))
};
struct Image {
  FileId file_id = 0;
  std::uint32_t draw_mode = 0;
  KESTRINE_MEDIA_RECORD(Image, field("file_id", &Image::file_id), field("draw_mode", &Image::draw_mode))
};
#define KESTRINE_MEDIA_PAIR(Name)                                                     \
  struct Name {                                                                       \
    std::uint32_t value_a = 0;                                                        \
    std::uint32_t value_b = 0;                                                        \
    KESTRINE_MEDIA_RECORD(Name, field("value_a", &Name::value_a), field("value_b", &Name::value_b)) \
  };
KESTRINE_MEDIA_PAIR(Jump)
KESTRINE_MEDIA_PAIR(Message)
KESTRINE_MEDIA_PAIR(Sound)
KESTRINE_MEDIA_PAIR(State)
#undef KESTRINE_MEDIA_PAIR
struct Pause {
  float duration = 0;
  float value_b = 0;
  KESTRINE_MEDIA_RECORD(Pause, field("duration", &Pause::duration), field("value_b", &Pause::value_b))
};
struct Fade {
  std::uint32_t value_a = 0;
  std::uint32_t value_b = 0;
  std::uint32_t value_c = 0;
  KESTRINE_MEDIA_RECORD(Fade, field("value_a", &Fade::value_a), field("value_b", &Fade::value_b),
                        field("value_c", &Fade::value_c))
};
#undef KESTRINE_MEDIA_RECORD
}  // namespace media

using MediaVariant = std::variant<media::Movie, media::Alpha, media::Animation, media::Cursor, media::Image,
                                  media::Jump, media::Message, media::Pause, media::Sound, media::State, media::Fade>;

// The alternative of a media description whose type is A's.
template <class A>
constexpr auto media_alternative() {
  return kestrine_common::bin::alt<A>([](const auto& m) { return m.media_type == A::media_type; }, A::variant_name);
}

// The type of a variant.
MediaType media_type_of(const MediaVariant& v);

struct MediaDesc {
  // As read; the writer stores the type of `media`.
  MediaType media_type = MediaType::Undef;
  MediaVariant media;

  static constexpr std::string_view record_name = "MediaDesc";
  // Failures are the reader's own errors, without contexts of the description's own.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    namespace M = ::kestrine_dat::media;
    return std::tuple{by_hand("media_type", &MediaDesc::media_type, &read_type, &write_type),
                        tagged_union_field("media", &MediaDesc::media, media_alternative<M::Movie>(), media_alternative<M::Alpha>(),
                    media_alternative<M::Animation>(), media_alternative<M::Cursor>(),
                    media_alternative<M::Image>(), media_alternative<M::Jump>(), media_alternative<M::Message>(),
                    media_alternative<M::Pause>(), media_alternative<M::Sound>(), media_alternative<M::State>(),
                    media_alternative<M::Fade>())};
  }
  // The type is stored twice and checked as it is read; no field form says that.
  static kestrine_common::bin::BinResult<void> read_type(kestrine_common::bin::Reader& r, MediaDesc& m);
  static kestrine_common::bin::BinResult<void> write_type(kestrine_common::bin::Writer& w, const MediaDesc& m);
  static kestrine_common::bin::BinResult<MediaDesc> read_le(kestrine_common::bin::Reader& r);
};

// A compressed-u32 length, then the bytes as text (nothing dropped, no alignment).
kestrine_common::bin::BinResult<std::string> read_pstring_byte_compressed(kestrine_common::bin::Reader& r);

}  // namespace kestrine_dat
