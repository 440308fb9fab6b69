/*
 * Turns dynamically typed values into text for messages and paths, and converts between bytes and
 * hex. The helpers probe a value with `get<T>()`, which gives null for another type, and fall back
 * on `describe` for the wording. `Path` builds its text from `key_text`, and `bytes_from` reports
 * bad input through that path.
 */
#include "kestrine_common/value.hpp"

#include <cmath>
#include <cstdlib>

namespace kestrine_common::value {

// Linear scan: with duplicate names the first field wins. The pointer refers into `fields`, so
// changing that container can invalidate it.
const Value* Record::find(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string_view Value::describe() const {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) return "null";
        if constexpr (std::is_same_v<V, bool>) return "a boolean";
        if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint64_t>) return "an integer";
        if constexpr (std::is_same_v<V, Float>) return "a number";
        if constexpr (std::is_same_v<V, std::string>) return "a text";
        if constexpr (std::is_same_v<V, Bytes>) return "bytes";
        if constexpr (std::is_same_v<V, List>) return "a list";
        if constexpr (std::is_same_v<V, Map>) return "a map";
        if constexpr (std::is_same_v<V, Record>) return "a record";
        if constexpr (std::is_same_v<V, FileId>) return "a file id";
      },
      data);
}

// Integer 5 and text "5" both give `5`; a key of any other kind gives only its type's wording, so
// true and false both read "a boolean".
std::string key_text(const Value& key) {
  if (const auto* t = key.get<std::string>()) return *t;
  if (const auto* s = key.get<std::int64_t>()) return fmt::format("{}", *s);
  if (const auto* u = key.get<std::uint64_t>()) return fmt::format("{}", *u);
  if (const auto* id = key.get<FileId>()) return fmt::format("{}", id->id);
  return std::string(key.describe());
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

// A single 0.1f widened to double is 0.10000000149011612; printing it as float gives "0.1", which
// parses back as the double 0.1. Infinities and NaN skip the text round trip.
double shortest_decimal(const Float& f) {
  if (!std::isfinite(f.value)) return f.value;
  const std::string text = f.single ? fmt::format("{}", static_cast<float>(f.value)) : fmt::format("{}", f.value);
  return std::strtod(text.c_str(), nullptr);
}

void Path::push_key(const Value& key) {
  // Taken before the append, so the mark is the length of the path without this key.
  marks_.push_back(text_.size());
  // Quotes keep text "5" (`["5"]`) distinct from integer 5 (`[5]`).
  if (key.get<std::string>() != nullptr) {
    text_ += fmt::format("[\"{}\"]", key_text(key));
  } else {
    text_ += fmt::format("[{}]", key_text(key));
  }
}

namespace detail {

ValueResult<std::vector<std::uint8_t>> bytes_from(const Value& v, Path& path) {
  if (const auto* b = v.get<Bytes>()) return b->bytes;
  const auto* t = v.get<std::string>();
  if (t == nullptr) return path.fail(fmt::format("expected bytes (hex text), not {}", v.describe()));
  // An even length keeps index `2 * i + 1` below in range; empty text passes and yields no bytes.
  if (t->size() % 2 != 0) return path.fail("hex text of odd length");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(t->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit((*t)[2 * i]);
    const int lo = digit((*t)[2 * i + 1]);
    // Must precede the shift, since -1 marks a non-digit. "3F" gives 3 and 15, hence 63.
    if (hi < 0 || lo < 0) return path.fail(fmt::format("'{}' is not hex text", *t));
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace detail

}  // namespace kestrine_common::value
