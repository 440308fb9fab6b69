// Opening a source by path: a DAT database or a KSA archive, told apart by content, or a
// directory in the layout `kestrine extract` writes (DIR/NAMESPACE/XXXXXXXX.bin).
//
// A source argument is "PATH" or "NAMESPACE=PATH". A path that exists is taken as it is, so a
// file whose name holds '=' opens; otherwise the text before the first '=' names the namespace
// a DAT database serves, in place of the one its header names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

// What a source argument names.
struct SourceArg {
  std::filesystem::path path;
  std::optional<std::string> forced_namespace;  // from "NAMESPACE=PATH" (not yet checked)
};
SourceArg parse_source_arg(std::string_view arg);

enum class SourceFormat : std::uint8_t { Dat, Archive, Directory };

struct OpenedSource {
  std::filesystem::path path;
  SourceFormat format = SourceFormat::Dat;
  // The namespace a DAT database serves (forced by NAMESPACE=PATH or named by its header);
  // empty for archives and directories.
  std::string dat_namespace;
  std::shared_ptr<const ResourceSource> source;
  // What a front end should warn of: for a directory, each file skipped or read under a
  // namespace that looks mistaken ("DIR/portal/06000004.bin: read under namespace 'portal'; ...").
  std::vector<std::string> notes;

  [[nodiscard]] bool is_archive() const { return format == SourceFormat::Archive; }
  [[nodiscard]] bool is_directory() const { return format == SourceFormat::Directory; }
};

struct SourceOpenOptions {
  // Archive entries with more content than this are refused when read (see KsaReaderOptions).
  std::optional<std::uint64_t> max_entry_size = std::nullopt;
  // The namespace a DAT database serves, in place of the one its header names; the argument is
  // then a path as it stands (no "NAMESPACE=" prefix is looked for). Archives and directories
  // name their own namespaces and ignore it.
  std::optional<std::string> forced_namespace = std::nullopt;
};

// Opens "PATH" or "NAMESPACE=PATH": an archive when the file begins with "KSA\0", a directory
// of extracted entries, else a DAT database. A path that does not exist, or cannot be read, is
// a PathError naming it. Every other failure is Other, its message naming the path and saying
// what the file is not ("PATH: not a DAT database or KSA archive: ...", "PATH: damaged KSA
// archive: ...", "NAMESPACE=PATH: Invalid namespace: ..."). A DAT file whose header names no
// database kind and that holds no files is refused unless its namespace is forced.
Result<OpenedSource> open_source_path(std::string_view arg, const SourceOpenOptions& options = {});

// A directory in the layout extract writes, DIR/NAMESPACE/XXXXXXXX.bin (eight hex digits in
// either case), as a source: the way back in after editing extracted entries. Files of other
// names and directories that are no namespace label are skipped; a directory holding no entry
// is refused (Other), as is an entry file over 4 GiB. The files are listed once, here; each
// lookup reads its file anew. `notes`, when given, receives a line for each file skipped (a
// name not XXXXXXXX.bin, a file outside any namespace directory) and each read under a
// namespace that looks like a slip ('portal' for eor/portal), at most MAX_DIRECTORY_NOTES and
// then one line counting the rest.
inline constexpr std::size_t MAX_DIRECTORY_NOTES = 20;
Result<std::shared_ptr<const ResourceSource>> open_directory_source(const std::filesystem::path& dir,
                                                                     std::vector<std::string>* notes = nullptr);

// Where a bare id (no namespace named) is looked up: the one namespace of the sources that
// holds it; when several hold it, `default_ns` if it is one of them (`also` lists the others);
// when none does, or several without the default, `default_ns` (`also` lists the holders).
struct IdNamespace {
  std::string ns;
  std::vector<std::string> also;
};
IdNamespace namespace_for_id(const ResourceSource& sources, std::uint32_t id, std::string_view default_ns);

}  // namespace kestrine_dat
