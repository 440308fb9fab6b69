// How stored text becomes UTF-8 and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrine_common/bin_error.hpp"

namespace kestrine_common::bin {

// Decodes stored bytes to UTF-8 text.
std::string decode_text(std::span<const std::uint8_t> bytes);
// Encodes UTF-8 text to Windows-1252 bytes; characters it cannot represent become '?',
// malformed UTF-8 is taken byte by byte.
Bytes encode_windows_1252(std::string_view text);
// Encodes text as the string writers store it: Windows-1252 when the code page holds every
// character of it; otherwise, and for a text whose bytes would begin like a byte-order mark,
// the UTF-8 mark and UTF-8, so that every text reads back as itself.
Bytes encode_text(std::string_view text);

}  // namespace kestrine_common::bin
