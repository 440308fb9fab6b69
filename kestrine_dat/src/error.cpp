/*
 * Turns a DatError into text in two forms: to_string gives a readable message, while debug gives
 * the name of the alternative with its fields, strings quoted and escaped. Both visit v_ with one
 * lambda for each alternative, so a new alternative must be handled in both or the build fails.
 * File ids are printed as eight hex digits in the first form and in decimal in the second.
 */
#include "kestrine_dat/error.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace {
// Joins several lambdas into one object by inheriting from them and exposing their call operators,
// so std::visit picks the lambda by the type of the alternative.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};

// Wraps the text in double quotes and escapes quotes, backslashes and newlines. Other characters,
// tabs and carriage returns included, pass through unchanged.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string DatError::to_string() const {
  return std::visit(
      overloaded{
          [](const Io& e) { return fmt::format("IO error: {}", e.error.message); },
          [](const BinRead& e) { return fmt::format("Binary read error: {}", e.error.to_string()); },
          [](const NotFound& e) { return fmt::format("File ID {:08X} not found in provider", e.file_id); },
          [](const DuplicateId& e) { return fmt::format("Duplicate File ID {:08X} detected", e.file_id); },
          [](const DuplicateNamespacedId& e) {
            // Only the id is zero-padded hex; with namespace abc and id 42 this gives
            // abc:0000002A.
            return fmt::format("Duplicate namespaced file {}:{:08X} detected", e.namespace_, e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("Invalid magic for format: {}", e.format); },
          [](const UnsupportedVersion& e) { return fmt::format("Unsupported version: {}", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("Invalid namespace: {}", e.reason); },
          [](const Corruption& e) { return fmt::format("Corruption detected: {}", e.reason); },
          [](const DecompressionFailed& e) {
            return fmt::format("Failed to recover compressed file {:08X}", e.file_id);
          },
          [](const PathError& e) {
            // The path is inserted raw here, whereas debug quotes and escapes it.
            return fmt::format("Failed to open file at {}: {}", e.path.string(), e.source.message);
          },
          [](const Other& e) { return fmt::format("Other error: {}", e.message); },
      },
      v_);
}

// Id 42 appears here as NotFound(42), where to_string would show 0000002A, so searching logs for
// an id may need both spellings.
std::string DatError::debug() const {
  return std::visit(
      overloaded{
          [](const Io& e) { return fmt::format("Io({})", debug_quote(e.error.message)); },
          [](const BinRead& e) { return fmt::format("BinRead({})", debug_quote(e.error.to_string())); },
          [](const NotFound& e) { return fmt::format("NotFound({})", e.file_id); },
          [](const DuplicateId& e) { return fmt::format("DuplicateId({})", e.file_id); },
          [](const DuplicateNamespacedId& e) {
            // Doubled braces are how fmt writes a literal brace, so the output has a single pair
            // around the named fields.
            return fmt::format("DuplicateNamespacedId {{ namespace: {}, file_id: {} }}",
                               debug_quote(e.namespace_), e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("InvalidMagic({})", debug_quote(e.format)); },
          [](const UnsupportedVersion& e) { return fmt::format("UnsupportedVersion({})", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("InvalidNamespace({})", debug_quote(e.reason)); },
          [](const Corruption& e) { return fmt::format("Corruption({})", debug_quote(e.reason)); },
          [](const DecompressionFailed& e) { return fmt::format("DecompressionFailed({})", e.file_id); },
          [](const PathError& e) {
            return fmt::format("PathError {{ path: {}, source: {} }}", debug_quote(e.path.string()),
                               debug_quote(e.source.message));
          },
          [](const Other& e) { return fmt::format("Other({})", debug_quote(e.message)); },
      },
      v_);
}

}  // namespace kestrine_dat
