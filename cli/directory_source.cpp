// A directory in the layout `extract` writes, DIR/NAMESPACE/XXXXXXXX.bin, as a source: the
// way back in after editing extracted entries.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "kestrine_dat/utils.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// A namespace label has at most 32 bytes, so at most 16 path components.
constexpr int MAX_DEPTH = 16;

// Accepts exactly eight hex digits followed by a lower-case ".bin", 12 characters in all; anything
// else is no entry. Digits may be of either case, so 0000002a.bin and 0000002A.bin both give 0x2A.
std::optional<std::uint32_t> entry_file_id(const std::filesystem::path& p) {
  const auto name = p.filename().string();
  if (name.size() != 12 || name.substr(8) != ".bin") return std::nullopt;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // The character functions are undefined for negative values, which a plain char may hold for
    // bytes above 127.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    // Each digit moves the earlier ones up four bits, so eight digits fill the 32 bits exactly.
    // For 'F', tolower gives 'f', and 'f' - 'a' + 10 is 15.
    id = id << 4 | static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return id;
}

// Holds an index of paths and sizes fixed at construction, while contents are read from disk on
// each request. Metadata therefore gives the size seen by the scan.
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
  // Keys sort by label and then id, so the first key not below (ns, 0) is the namespace's first
  // entry if it has one. The label is compared because the search may land on a later namespace,
  // or on the end.
  bool has_namespace(std::string_view ns) const override {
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
  // The sorted order matters: has_namespace searches by it, and list_entries returns entries by
  // label and then id.
  std::map<Key, File> files_;
};

}  // namespace

Result<std::shared_ptr<const ResourceSource>> open_directory_source(const std::filesystem::path& dir) {
  std::map<DirectorySource::Key, DirectorySource::File> files;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
    // Depth is 0 directly inside dir, so a file below 16 label components has depth 16.
    // Directories met at that depth could only hold longer labels and are not entered.
    if (it.depth() >= MAX_DEPTH) it.disable_recursion_pending();
    if (!it->is_regular_file(ec)) continue;
    auto id = entry_file_id(it->path());
    if (!id) continue;
    // The label is the path from dir to the file's folder, with forward slashes on every platform:
    // dir/a/b/0000002A.bin gives "a/b".
    const auto label = it->path().parent_path().lexically_relative(dir).generic_string();
    // Files whose folder is no valid label are passed over, as are those with other names, so
    // unrelated files may lie in the tree.
    if (!ResourceNamespace::from_label(label)) continue;
    const auto size = it->file_size(ec);
    // Sizes are kept in 32 bits. An unreadable or larger file fails the whole open, so that it
    // does not silently go missing from the source.
    if (ec || size > 0xFFFFFFFFull) {
      return std::unexpected(DatError(DatError::Other{fmt::format("{}: cannot be an entry ({})", it->path().string(),
                                                                  ec ? ec.message() : "larger than 4 GiB")}));
    }
    files.emplace(DirectorySource::Key{label, *id},
                  DirectorySource::File{it->path(), static_cast<std::uint32_t>(size)});
  }
  if (files.empty()) {
    return std::unexpected(DatError(DatError::Other{
        "a directory source holds entries as NAMESPACE/XXXXXXXX.bin (as extract writes them); this one holds none"}));
  }
  return std::shared_ptr<const ResourceSource>(std::make_shared<DirectorySource>(std::move(files)));
}

}  // namespace kestrine_cli
