/*
 * Builds the errors raised while reading or writing binary data and renders them as text. The
 * factory functions fix an error's kind, position and message, with_context and in_field then
 * append the field and record concerned, and to_string prints the message followed by those
 * contexts in the order they were added. A failed choice between alternatives owns the errors of
 * the alternatives, so printing recurses into them.
 */
#include "kestrine_common/bin_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace kestrine_common::bin {

IoError IoError::unexpected_eof(std::string msg) {
  return IoError{IoKind::UnexpectedEof, 0, std::move(msg)};
}

IoError IoError::from_errno(int err) {
  // Codes outside the three tested stay Other, but the raw number is kept beside the kind. On
  // Linux, ENOENT gives NotFound with code 2 and a text ending in "(os error 2)".
  IoKind kind = IoKind::Other;
  if (err == EINTR) kind = IoKind::Interrupted;
  if (err == ENOENT) kind = IoKind::NotFound;
  if (err == EINVAL) kind = IoKind::InvalidInput;
  return IoError{kind, err, fmt::format("{} (os error {})", std::strerror(err), err)};
}

IoError IoError::invalid_input(std::string msg) {
  return IoError{IoKind::InvalidInput, 0, std::move(msg)};
}

BinError BinError::eof() { return io(IoError::unexpected_eof()); }

BinError BinError::io(IoError e) {
  // The message is copied before e is moved into io_ on the next line; swapping the two would copy
  // from a moved-from string. The position is a plain 0, which to_string does not print for this
  // kind.
  BinError b(Kind::Io, 0, e.message);
  b.io_ = std::move(e);
  return b;
}

BinError BinError::bad_magic(std::uint64_t pos, std::string found) {
  return BinError(Kind::BadMagic, pos, std::move(found));
}

BinError BinError::assertion(std::uint64_t pos, std::string message) {
  return BinError(Kind::Assert, pos, std::move(message));
}

BinError BinError::custom(std::uint64_t pos, std::string message) {
  return BinError(Kind::Custom, pos, std::move(message));
}

BinError BinError::no_variant(std::uint64_t pos, std::vector<BinError> tried) {
  BinError b(Kind::NoVariantMatch, pos, "no variant matched");
  b.variants_ = std::move(tried);
  return b;
}

BinError BinError::no_variant(std::uint64_t pos, std::vector<std::pair<std::string, BinError>> tried) {
  std::vector<BinError> errors;
  std::vector<std::string> names;
  // Splits the pairs into two parallel lists: entry i of both belongs to the same alternative,
  // which to_string relies on.
  for (auto& [name, e] : tried) {
    names.push_back(std::move(name));
    errors.push_back(std::move(e));
  }
  auto b = no_variant(pos, std::move(errors));
  b.variant_names_ = std::move(names);
  return b;
}

BinError& BinError::with_context(std::string_view field, std::string_view record,
                                 std::string_view file, std::uint32_t line) {
  // Keep only the file name: build paths say nothing to the reader of an error.
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    // "src/io/a.hpp" becomes "a.hpp"; a name without a slash stays whole.
    file.remove_prefix(slash + 1);
  }
  // The views are copied into strings, so they need not outlive the call.
  contexts_.push_back(FieldContext{std::string(field), std::string(record), std::string(file), line});
  return *this;
}

// Returns a reference to this same object, not a new one, so a result taken from a temporary must
// be moved out before the full expression ends.
BinError&& BinError::in_field(std::string_view field, std::string_view record,
                              std::source_location loc) && {
  with_context(field, record, loc.file_name(), loc.line());
  return std::move(*this);
}

std::string BinError::to_string() const {
  std::string out;
  switch (kind_) {
    case Kind::Io:
      out = message_;
      break;
    case Kind::BadMagic:
      out = fmt::format("bad magic at 0x{:x}: found {}", pos_, message_);
      break;
    case Kind::Assert:
      out = fmt::format("assertion failed at 0x{:x}: {}", pos_, message_);
      break;
    case Kind::Custom:
      out = fmt::format("{} at 0x{:x}", message_, pos_);
      break;
    case Kind::NoVariantMatch:
      out = fmt::format("no variant matched at 0x{:x}", pos_);
      for (std::size_t i = 0; i < variants_.size(); ++i) {
        const auto& v = variants_[i];
        // Only an assertion without contexts gets the short form, which drops its position. One
        // that has contexts goes through its own to_string, or the fields leading to it would be
        // lost. Errors added without names fall to the last branch.
        if (i < variant_names_.size() && v.kind() == Kind::Assert && v.contexts().empty()) {
          // An alternative whose test did not hold: the test, as written.
          out += fmt::format("\n  - {}: assertion failed: {}", variant_names_[i], v.message());
        } else if (i < variant_names_.size()) {
          out += fmt::format("\n  - {}: {}", variant_names_[i], v.to_string());
        } else {
          out += fmt::format("\n  - {}", variants_[i].to_string());
        }
      }
      break;
  }
  for (const auto& c : contexts_) {
    out += fmt::format("\nWhile parsing field '{}' in {} (at {}:{})", c.field, c.record, c.file, c.line);
  }
  return out;
}

}  // namespace kestrine_common::bin
