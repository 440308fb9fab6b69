// Opening a source by path, and directories of extracted entries as sources.
#include "kestrine_dat/containers/source_open.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/utils.hpp"

namespace kestrine_dat {

namespace {

// A file that cannot be opened or has fewer than 4 bytes counts as no match. The zero byte is part
// of the comparison.
bool starts_with_ksa_magic(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  char magic[4] = {};
  if (!f.read(magic, 4)) return false;
  return std::memcmp(magic, "KSA\0", 4) == 0;
}

DatError not_a_source(const std::filesystem::path& p, const std::string& why) {
  return DatError::other(fmt::format("{}: not a DAT database or KSA archive: {}", p.string(), why));
}

// "PATH: truncated DAT database: the header says N bytes, the file has M" when the file is
// shorter than its header's file_size.
std::optional<std::string> truncated_dat(const std::filesystem::path& p) {
  // Gives nothing when the file ends before the header does, when the header will not unpack, or
  // when the file is at least as long as stated, so the caller can fall back to its general
  // message.
  std::ifstream in(p, std::ios::binary);
  std::array<char, DatHeader::SIZE> raw{};
  in.seekg(static_cast<std::streamoff>(DatHeader::OFFSET));
  if (!in.read(raw.data(), raw.size())) return std::nullopt;
  auto header = kestrine_common::bin::unpack<DatHeader>(
      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  std::error_code ec;
  const auto len = std::filesystem::file_size(p, ec);
  // Only a header that names a database kind is taken at its word.
  if (!header || !header->retail_namespace() || ec || len >= header->file_size) return std::nullopt;
  return fmt::format("{}: truncated DAT database: the header says {} bytes, the file has {}", p.string(),
                     header->file_size, len);
}

// ---- Directories of extracted entries --------------------------------------------------------

// A namespace label has at most 32 bytes, so at most 16 path components.
constexpr int MAX_DEPTH = 16;

// Accepts exactly eight hex digits in either case and a lowercase .bin, so 0600000a.bin gives
// 0x0600000A; any other name gives nothing.
std::optional<std::uint32_t> entry_file_id(const std::filesystem::path& p) {
  const auto name = p.filename().string();
  if (name.size() != 12 || name.substr(8) != ".bin") return std::nullopt;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    id = id << 4 | static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return id;
}

// Serves the files found by one scan. Paths and sizes stay as the scan saw them, while the bytes
// are read from disk on each request. The map sorts by namespace and then id, so list_entries
// comes out in the order diff_sources merges by.
class DirectorySource final : public ResourceSource {
 public:
  struct File {
    std::filesystem::path path;
    std::uint32_t size = 0;
  };
  using Key = std::pair<std::string, std::uint32_t>;

  explicit DirectorySource(std::map<Key, File> files) : files_(std::move(files)) {}

  Result<Bytes> get_file_by_key(const ResourceKey& key) const override {
    auto it = files_.find(Key{std::string(key.ns), key.file_id});
    if (it == files_.end()) return not_found(key.file_id);
    return read_whole_file(it->second.path);
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    auto it = files_.find(Key{std::string(key.ns), key.file_id});
    if (it == files_.end()) return std::nullopt;
    return ResourceMetadata{key.file_id, it->second.size, false};
  }
  bool has_namespace(std::string_view ns) const override {
    // Id 0 sorts first within a namespace, so this lands on its first entry if it has one;
    // otherwise on a later namespace or the end, which the next line rules out.
    auto it = files_.lower_bound(Key{std::string(ns), 0});
    return it != files_.end() && it->first.first == ns;
  }
  std::vector<ResourceEntry> list_entries() const override {
    std::vector<ResourceEntry> out;
    out.reserve(files_.size());
    for (const auto& [k, f] : files_) out.push_back(ResourceEntry{k.first, ResourceMetadata{k.second, f.size, false}});
    return out;
  }

 private:
  std::map<Key, File> files_;
};

}  // namespace

namespace {
// The retail namespace a label seems meant for ("portal", "Eor/Portal"), or empty.
std::string_view meant_namespace(std::string_view label) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string l = lower(label);
  // An exact label yields nothing, as there is nothing to point out. For eor/portal the loose
  // matches are another casing, the last component alone (portal) and a longer path that ends in
  // it (old/eor/portal).
  for (std::string_view retail : {EOR_PORTAL_NAMESPACE, EOR_CELL_NAMESPACE}) {
    if (label == retail) return {};
    if (l == retail || l == retail.substr(retail.rfind('/') + 1) || l.ends_with(std::string("/") += retail)) return retail;
  }
  return {};
}
}  // namespace

// Walks dir and keys each entry by its parent directory and file name. Misnamed or misplaced files
// are skipped with a note, but a file whose size is unknown or too large fails the whole call.
// notes may be null.
Result<std::shared_ptr<const ResourceSource>> open_directory_source(const std::filesystem::path& dir,
                                                                     std::vector<std::string>* notes) {
  std::size_t noted = 0;
  auto note = [&](std::string text) {
    if (notes == nullptr) return;
    // Counts past the limit too, so the closing note can say how many were left out.
    if (noted++ < MAX_DIRECTORY_NOTES) notes->push_back(std::move(text));
  };
  try {
    std::map<DirectorySource::Key, DirectorySource::File> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    if (ec) return std::unexpected(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
    for (; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
      // Entries directly in dir have depth 0, so a file below 16 directories has depth 16 and is
      // still seen; directories at that depth are not entered.
      if (it.depth() >= MAX_DEPTH) it.disable_recursion_pending();
      if (!it->is_regular_file(ec)) continue;
      // DIR/eor/portal/06000001.bin gives eor/portal, and a file directly in DIR gives a single
      // dot.
      const auto label = it->path().parent_path().lexically_relative(dir).generic_string();
      auto id = entry_file_id(it->path());
      if (!id) {
        note(fmt::format("{}: skipped: an entry file is named by its id, eight hex digits, and .bin "
                         "(06000001.bin)",
                         it->path().string()));
        continue;
      }
      if (label == ".") {
        note(fmt::format("{}: skipped: an entry file lies in its namespace's directory (DIR/eor/portal/{})",
                         it->path().string(), it->path().filename().string()));
        continue;
      }
      if (!ResourceNamespace::from_label(label)) {
        note(fmt::format("{}: skipped: '{}' is no namespace", it->path().string(), label));
        continue;
      }
      // Only a hint: the entry is still added, under the label it was found with.
      if (const auto meant = meant_namespace(label); !meant.empty()) {
        note(fmt::format("{}: read under namespace '{}'; the databases' namespace is {} (DIR/{}/{})",
                         it->path().string(), label, meant, meant, it->path().filename().string()));
      }
      const auto size = it->file_size(ec);
      // File::size has 32 bits, so a larger size would be cut by the cast below.
      if (ec || size > 0xFFFFFFFFull) {
        return std::unexpected(DatError::other(fmt::format("{}: cannot be an entry ({})", it->path().string(),
                                                 ec ? ec.message() : "larger than 4 GiB")));
      }
      // Names that differ only in the case of their hex digits give the same key; emplace keeps
      // the first one met.
      files.emplace(DirectorySource::Key{label, *id},
                    DirectorySource::File{it->path(), static_cast<std::uint32_t>(size)});
    }
    if (files.empty()) {
      return std::unexpected(DatError::other(
          "a directory source holds entries as NAMESPACE/XXXXXXXX.bin (as extract writes them); this one holds none"));
    }
    if (notes != nullptr && noted > MAX_DIRECTORY_NOTES) {
      notes->push_back(fmt::format("{} more files like these in {}", noted - MAX_DIRECTORY_NOTES, dir.string()));
    }
    return std::shared_ptr<const ResourceSource>(std::make_shared<DirectorySource>(std::move(files)));
  } catch (const std::exception& ex) {
    return std::unexpected(DatError::other(fmt::format("{}: {}", dir.string(), ex.what())));
  }
}

// An existing path wins, so a file with = in its name still opens. Otherwise
// eor/portal=/data/x.dat splits at the first =, into namespace and path; a leading = leaves the
// argument whole. The namespace is not validated here.
SourceArg parse_source_arg(std::string_view arg) {
  SourceArg out{std::filesystem::path(arg), std::nullopt};
  std::error_code ec;
  if (std::filesystem::exists(out.path, ec)) return out;
  if (auto eq = arg.find('='); eq != std::string_view::npos && eq > 0) {
    out.forced_namespace = std::string(arg.substr(0, eq));
    out.path = std::filesystem::path(arg.substr(eq + 1));
  }
  return out;
}

Result<OpenedSource> open_source_path(std::string_view arg, const SourceOpenOptions& options) {
  // A namespace from the options makes the whole argument a path, with no split at =.
  auto [path, forced] = options.forced_namespace ? SourceArg{std::filesystem::path(arg), options.forced_namespace}
                                                : parse_source_arg(arg);
  if (forced) {
    if (auto ns = ResourceNamespace::from_label(*forced); !ns) {
      return std::unexpected(DatError::other(fmt::format("{}: {}", arg, ns.error().to_string())));
    }
  }
  OpenedSource out;
  out.path = std::move(path);
  std::error_code ec;
  const auto status = std::filesystem::status(out.path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // ENOENT fills in when status gives no error code but finds nothing.
    return std::unexpected(DatError(DatError::PathError{out.path, IoError::from_errno(ec ? ec.value() : ENOENT)}));
  }
  if (std::filesystem::is_directory(status)) {
    auto d = open_directory_source(out.path, &out.notes);
    if (!d) {
      const auto* o = d.error().get<DatError::Other>();
      return std::unexpected(not_a_source(out.path, o ? o->message : d.error().to_string()));
    }
    out.format = SourceFormat::Directory;
    out.source = std::move(*d);
    return out;
  }
  // The first bytes decide: a file that starts as an archive but fails to open is reported as
  // damaged and is not tried as a database.
  if (starts_with_ksa_magic(out.path)) {
    auto a = KsaReader::open_shared(out.path, KsaReaderOptions{.max_entry_size = options.max_entry_size});
    if (!a) {
      return std::unexpected(DatError::other(fmt::format("{}: damaged KSA archive: {}", out.path.string(), a.error().to_string())));
    }
    out.format = SourceFormat::Archive;
    out.source = std::move(*a);
    return out;
  }
  auto db = DatDatabase::open_shared(out.path);
  if (!db) {
    // A path error goes out unchanged, ahead of the guesses about the file's contents.
    if (db.error().get<DatError::PathError>()) return std::unexpected(std::move(db.error()));
    // A database cut short says so: its header still gives the length it had.
    if (const auto cut = truncated_dat(out.path)) return std::unexpected(DatError::other(*cut));
    return std::unexpected(not_a_source(out.path, db.error().to_string()));
  }
  // The reader does not check the header's magic; a file whose header names no database
  // kind and whose directory is empty is almost surely something else.
  if (!forced && !(*db)->header().retail_namespace() && (*db)->files.empty()) {
    return std::unexpected(not_a_source(
        out.path, fmt::format("its header names no database kind (dataset {}) and it holds no files; "
                              "give NAMESPACE=PATH if it really is a database",
                              (*db)->header().dataset)));
  }
  // Set before the label is read back into dat_namespace; both come before the move that gives the
  // database away.
  if (forced) (*db)->set_label(*forced);
  out.format = SourceFormat::Dat;
  out.dat_namespace = std::string((*db)->label());
  out.source = std::move(*db);
  return out;
}

// A single holder is chosen even when it is not the default. With none or several, the default is
// returned and the other holders go in also: for an id in eor/portal and eor/cell with default
// eor/portal, also lists eor/cell. A default that does not hold the id is still returned.
IdNamespace namespace_for_id(const ResourceSource& sources, std::uint32_t id, std::string_view default_ns) {
  std::vector<std::string> holders;
  for (auto& ns : sources.namespaces()) {
    if (sources.exists_by_key(ResourceKey{ns, id})) holders.push_back(std::move(ns));
  }
  if (holders.size() == 1) return IdNamespace{std::move(holders.front()), {}};
  IdNamespace out{std::string(default_ns), {}};
  for (auto& ns : holders) {
    if (ns != default_ns) out.also.push_back(std::move(ns));
  }
  return out;
}

}  // namespace kestrine_dat
