// DatError: the one error type of every fallible operation of the library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "kestrine_common/bin_error.hpp"

namespace kestrine_dat {

using kestrine_common::bin::BinError;
using kestrine_common::bin::Bytes;
using kestrine_common::bin::IoError;
using kestrine_common::bin::IoKind;

class DatError {
 public:
  // The twelve variants, in declaration order.
  struct Io {
    IoError error;
  };
  struct BinRead {
    BinError error;
  };
  struct NotFound {
    std::uint32_t file_id;
  };
  struct DuplicateId {
    std::uint32_t file_id;
  };
  struct DuplicateNamespacedId {
    std::string namespace_;
    std::uint32_t file_id;
  };
  struct InvalidMagic {
    std::string format;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
  };
  struct InvalidNamespace {
    std::string reason;
  };
  struct Corruption {
    std::string reason;
  };
  struct DecompressionFailed {
    std::uint32_t file_id;
    // Why, in words a front end may add after the display text (which stays as it is):
    // "the content checksum does not match: the stored bytes have changed"; empty otherwise.
    std::string cause = {};
  };
  struct PathError {
    std::filesystem::path path;
    IoError source;
  };
  struct Other {
    std::string message;
  };

  using Variant = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId, InvalidMagic,
                               UnsupportedVersion, InvalidNamespace, Corruption, DecompressionFailed,
                               PathError, Other>;
  enum class Kind : std::uint8_t {
    Io,
    BinRead,
    NotFound,
    DuplicateId,
    DuplicateNamespacedId,
    InvalidMagic,
    UnsupportedVersion,
    InvalidNamespace,
    Corruption,
    DecompressionFailed,
    PathError,
    Other,
  };

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DatError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from each variant
  // The two conversions every reader relies on.
  DatError(IoError e) : v_(Io{std::move(e)}) {}           // NOLINT
  DatError(BinError e) : v_(BinRead{std::move(e)}) {}     // NOLINT
  // An error no other variant says: the message is the display text.
  static DatError other(std::string message) { return DatError(Other{std::move(message)}); }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] const Variant& variant() const { return v_; }
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&v_);
  }

  // The display text, e.g. "File ID 00001234 not found in provider".
  [[nodiscard]] std::string to_string() const;
  // The variant name and its payload, e.g. "NotFound(4660)".
  [[nodiscard]] std::string debug() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, DatError>;

// Shorthands for the most common failures.
inline std::unexpected<DatError> corruption(std::string reason) {
  return std::unexpected(DatError(DatError::Corruption{std::move(reason)}));
}
inline std::unexpected<DatError> not_found(std::uint32_t id) {
  return std::unexpected(DatError(DatError::NotFound{id}));
}

}  // namespace kestrine_dat
