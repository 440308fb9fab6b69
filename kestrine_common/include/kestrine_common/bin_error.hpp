// The record-reader error: what every binary record parser reports, with the chain of
// field contexts that the failure passed through on its way out.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine_common::bin {

using Bytes = std::vector<std::uint8_t>;

// Kind of an I/O failure, following the usual operating-system categories.
enum class IoKind : std::uint8_t { UnexpectedEof, InvalidInput, Interrupted, NotFound, Other };

// An operating-system or stream I/O failure: its kind, an OS error number when there is one,
// and its display text.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;
  std::string message;

  static IoError unexpected_eof(std::string msg = "failed to fill whole buffer");
  static IoError from_errno(int err);
  static IoError invalid_input(std::string msg);
  [[nodiscard]] const std::string& to_string() const { return message; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

// One "While parsing field ..." entry of a record-reader error.
struct FieldContext {
  std::string field;
  std::string record;
  std::string file;
  std::uint32_t line = 0;
  friend bool operator==(const FieldContext&, const FieldContext&) = default;
};

class BinError {
 public:
  enum class Kind : std::uint8_t { Io, BadMagic, Assert, Custom, NoVariantMatch };

  BinError() = default;

  // End of data inside a record: "failed to fill whole buffer".
  static BinError eof();
  static BinError io(IoError e);
  static BinError bad_magic(std::uint64_t pos, std::string found);
  static BinError assertion(std::uint64_t pos, std::string message);
  static BinError custom(std::uint64_t pos, std::string message);
  static BinError no_variant(std::uint64_t pos, std::vector<BinError> tried);
  // Each alternative tried, by name, with why it was not taken.
  static BinError no_variant(std::uint64_t pos, std::vector<std::pair<std::string, BinError>> tried);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  // The message without the contexts: the I/O text, the assertion or custom message, or
  // the magic value found.
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const IoError* io_error() const { return kind_ == Kind::Io ? &io_ : nullptr; }
  [[nodiscard]] const std::vector<BinError>& variants() const { return variants_; }
  // The alternatives' names, beside variants() (empty when the alternatives have none).
  [[nodiscard]] const std::vector<std::string>& variant_names() const { return variant_names_; }
  // Innermost first.
  [[nodiscard]] const std::vector<FieldContext>& contexts() const { return contexts_; }
  [[nodiscard]] bool is_eof() const { return kind_ == Kind::Io && io_.kind == IoKind::UnexpectedEof; }

  // Adds the context of the field the failure passed through (outer fields are added later).
  BinError& with_context(std::string_view field, std::string_view record, std::string_view file,
                         std::uint32_t line);
  BinError&& in_field(std::string_view field, std::string_view record,
                      std::source_location loc = std::source_location::current()) &&;

  // The message, then one line per context:
  // "While parsing field '<field>' in <Record> (at <file>:<line>)".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const BinError&, const BinError&) = default;

 private:
  // A failure of `kind` at `pos`, saying `message`.
  BinError(Kind kind, std::uint64_t pos, std::string message)
      : kind_(kind), pos_(pos), message_(std::move(message)) {}

  Kind kind_ = Kind::Io;
  std::uint64_t pos_ = 0;
  std::string message_;
  IoError io_;
  std::vector<BinError> variants_;
  std::vector<std::string> variant_names_;
  std::vector<FieldContext> contexts_;
};

template <class T>
using BinResult = std::expected<T, BinError>;

}  // namespace kestrine_common::bin
