// pack: a KSA archive of the entries the sources hold.
//
// Packing is a small pipeline so that selection and rewriting can be plugged in:
//   1. the entries of the layered resolver (each key once, with the metadata a lookup
//      chooses, so a pruned entry is packed only when no source holds it complete);
//   2. selectors narrow or extend that list (a namespace, a keep manifest, dependencies);
//   3. each entry is read through the resolver, and transforms may rewrite its bytes or its
//      pruned flag (pruning) or drop it;
//   4. it is streamed into a KsaStreamWriter writing a temporary file beside OUT, which
//      replaces OUT only when the archive is complete.
#include <fmt/format.h>
#include <unistd.h>

#include <map>
#include <random>

#include "command.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "pack.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

struct PackRequest {
  std::filesystem::path out;
  bool compress = true;
  std::vector<PackSelector> selectors;
  std::vector<PackTransform> transforms;
};

struct PackSummary {
  std::uint64_t entries = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t file_bytes = 0;
};

// The content type code stored with each entry: its DatFileType value, 0 when it has none.
std::uint32_t type_id_for(std::string_view ns, std::uint32_t id) {
  auto t = classify(ns, id);
  return t ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*t)) : 0;
}

std::filesystem::path temporary_beside(const std::filesystem::path& out) {
  std::random_device rd;
  auto name = fmt::format(".{}.{}-{:08x}.tmp", out.filename().string(), ::getpid(), rd());
  return out.parent_path() / name;
}

Result<PackSummary> run_pack(const PackRequest& req, const ResourceSource& sources) {
  auto entries = sources.list_entries();
  for (const auto& select : req.selectors) {
    auto chosen = select(std::move(entries), sources);
    if (!chosen) return std::unexpected(chosen.error());
    entries = std::move(*chosen);
  }

  const auto tmp = temporary_beside(req.out);
  struct RemoveOnFailure {
    std::filesystem::path path;
    bool keep = false;
    ~RemoveOnFailure() {
      std::error_code ec;
      if (!keep) std::filesystem::remove(path, ec);
    }
  } cleanup{tmp};
  auto writer = KsaStreamWriter::create(tmp, KsaWriterOptions{.compress = req.compress, .warning_sink = {}});
  if (!writer) {
    // Named after OUT: the temporary file lives in its directory.
    if (const auto* io = writer.error().get<DatError::Io>()) {
      return std::unexpected(DatError(DatError::PathError{req.out, io->error}));
    }
    return std::unexpected(writer.error());
  }

  // What a DAT database answers comes from one sequential pass over it, in list order.
  std::vector<const DatDatabase*> dat_of(entries.size(), nullptr);
  std::map<const DatDatabase*, std::vector<std::uint32_t>> dat_ids;
  if (const auto* layered = dynamic_cast<const LayeredResourceResolver*>(&sources)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto chosen = layered->choose(ResourceKey{entries[i].ns, entries[i].metadata.file_id});
      if ((dat_of[i] = chosen ? dynamic_cast<const DatDatabase*>(chosen->first) : nullptr) != nullptr) {
        dat_ids[dat_of[i]].push_back(entries[i].metadata.file_id);
      }
    }
  }
  std::map<const DatDatabase*, DatBulkReader> dat_readers;
  for (auto& [dat, ids] : dat_ids) dat_readers.emplace(dat, dat->read_files(std::move(ids)));

  PackSummary summary;
  Progress progress("pack", entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Result<Bytes> bytes = Bytes{};
    if (dat_of[i] != nullptr) {
      auto f = dat_readers.at(dat_of[i]).next();
      if (!f->data) return std::unexpected(f->data.error());
      bytes = Bytes(f->data->begin(), f->data->end());
    } else {
      bytes = sources.get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
    }
    if (!bytes) return std::unexpected(bytes.error());
    PackItem item{e.ns, e.metadata.file_id, type_id_for(e.ns, e.metadata.file_id), std::move(*bytes),
                  e.metadata.is_pruned};
    bool keep = true;
    for (const auto& transform : req.transforms) {
      auto kept = transform(item, sources);
      if (!kept) return std::unexpected(kept.error());
      if (!(keep = *kept)) break;
    }
    progress.add();
    if (!keep) continue;
    if (auto r = writer->write_entry(item.ns, item.file_id, item.type_id, item.bytes, item.pruned); !r) {
      return std::unexpected(r.error());
    }
    ++summary.entries;
    summary.content_bytes += item.bytes.size();
  }
  progress.finish();
  if (auto r = writer->finish(); !r) return std::unexpected(r.error());
  std::error_code ec;
  std::filesystem::rename(tmp, req.out, ec);
  if (ec) return std::unexpected(DatError(DatError::PathError{req.out, IoError::from_errno(ec.value())}));
  cleanup.keep = true;
  summary.file_bytes = std::filesystem::file_size(req.out, ec);
  return summary;
}

KESTRINE_REGISTER(register_command(Command{
    "pack", "Writes a KSA archive of every entry the sources hold (the one a lookup returns for each key)", 60,
    [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto no_compress = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *sources, "DAT databases and KSA archives, first source first")->required();
      sub.add_option("-o,--output", *out, "archive to write (replaced only once complete)")->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_flag("--no-compress", *no_compress, "store every entry as is");
      auto manifest = std::make_shared<std::optional<std::string>>();
      auto spawn = std::make_shared<std::optional<std::string>>();
      sub.add_option("--manifest", *manifest, "keep only what a manifest keeps: boot (start-up tables and the "
                                              "landblocks around --spawn) or logic-only (what game logic needs)")
          ->check(CLI::IsMember({"boot", "logic-only"}));
      sub.add_option("--spawn", *spawn, "spawn landblock for --manifest boot, 0xXXYY (x high byte, y low byte)");
      auto with_deps = std::make_shared<bool>(false);
      auto prune = std::make_shared<bool>(false);
      sub.add_flag("--with-deps", *with_deps, "add every file the kept models, surfaces and cells refer to");
      sub.add_flag("--prune", *prune, "store graphics objects, setup models and interior cells pruned");
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        PackRequest req;
        req.out = *out;
        req.compress = !*no_compress;
        if (*ns) {
          if (auto valid = ResourceNamespace::from_label(**ns); !valid) return fail(valid.error());
          req.selectors.push_back(
              [label = **ns](std::vector<ResourceEntry> entries, const ResourceSource&) -> Result<std::vector<ResourceEntry>> {
                std::erase_if(entries, [&](const ResourceEntry& e) { return e.ns != label; });
                return entries;
              });
        }
        if (*manifest == "boot") {
          if (!*spawn) return usage("--manifest boot needs --spawn 0xXXYY");
          auto landblock = parse_id(**spawn);
          if (!landblock || *landblock > 0xFFFF) return usage(fmt::format("not a landblock: {}", **spawn));
          req.selectors.push_back(manifest_selector(StripperManifest::boot(*landblock)));
        } else if (*manifest == "logic-only") {
          req.selectors.push_back(manifest_selector(StripperManifest::logic_only()));
        } else if (*spawn) {
          return usage("--spawn is for --manifest boot");
        }
        if (*with_deps) req.selectors.push_back(dependency_selector());
        if (*prune) req.transforms.push_back(prune_transform());
        auto summary = run_pack(req, *srcs->resolver);
        if (!summary) return fail(summary.error());
        fmt::print(stderr, "packed {} entries ({} bytes of content) into {} ({} bytes)\n", summary->entries,
                   summary->content_bytes, *out, summary->file_bytes);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
