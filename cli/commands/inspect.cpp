// info, ls and cat: what a source holds.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "command.hpp"
#include "output.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/archive.hpp"
#include "listing.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

// Describes a source that is not a DAT database (archives add themselves here).
std::optional<Json> describe_archive(const OpenedSource& s);

namespace {

// Tries the kinds of source in turn: archive, directory, then DAT. An archive for which
// describe_archive returns nothing falls through to the later tests instead of failing.
Json describe(const OpenedSource& s) {
  if (s.is_archive()) {
    if (auto j = describe_archive(s)) return *j;
  }
  if (s.is_directory()) {
    Json j = Json::object();
    j["path"] = s.path.string();
    j["format"] = "directory";
    const auto entries = s.source->list_entries();
    j["entry_count"] = entries.size();
    Json names = Json::array();
    for (const auto& n : s.source->namespaces()) names.push_back(n);
    j["namespaces"] = names;
    return j;
  }
  // Whatever is neither archive nor directory must be a DatDatabase here. The cast is to a
  // reference, so a source of another type throws std::bad_cast instead of giving a null to test.
  const auto& db = dynamic_cast<const DatDatabase&>(*s.source);
  Json j = Json::object();
  j["path"] = s.path.string();
  j["format"] = "dat";
  // A dataset value other than the two named ones is reported as "unknown", so an odd header can
  // still be described.
  j["kind"] = db.header().dataset == DatHeader::DATASET_CELL     ? "cell"
              : db.header().dataset == DatHeader::DATASET_PORTAL ? "portal"
                                                                 : "unknown";
  j["namespace"] = s.dat_namespace;
  j["block_size"] = db.header().block_size;
  j["file_count"] = db.files.size();
  j["file_length"] = db.file_length();
  return j;
}

// Prints one "key: value" line per member. Strings lose their JSON quotes, other values print as
// JSON, and an array is joined on one line, so ["a","b"] under namespaces becomes "namespaces: a,
// b".
void print_text(const Json& j) {
  for (const auto& [k, v] : j.items()) {
    if (v.is_array()) {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(e.is_string() ? e.get<std::string>() : e.dump());
      fmt::print("{}: {}\n", k, fmt::join(parts, ", "));
    } else {
      fmt::print("{}: {}\n", k, v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
}

KESTRINE_REGISTER(register_command(Command{
    "info", "What a source is: kind, block size and file count of a DAT; version, entries and namespaces of an archive",
    10, [](CLI::App& sub) {
      // The option values live in shared pointers because this setup function returns before the
      // command line is parsed. CLI11 writes through the references it is given, and the returned
      // lambda holds its own copies of the pointers, which keep the values alive until it runs.
      auto sources = std::make_shared<std::vector<std::string>>();
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE...", *sources, "DAT databases, KSA archives or directories")->required();
      sub.add_flag("--json", *json, "print one JSON object; with several sources, an array of them");
      return [sources, json]() -> int {
        // Each source described in turn, a blank line between them; one that does not open is
        // named on its own line, and the command fails once all are done.
        Json all = Json::array();
        std::vector<std::string> failures;
        for (std::size_t i = 0; i < sources->size(); ++i) {
          auto s = open_source((*sources)[i]);
          if (!s) {
            // A lone source that fails ends the command at once, so no JSON is printed for it.
            // With several sources the failure is only recorded and the loop goes on.
            if (sources->size() == 1) return fail(s.error());
            failures.push_back(s.error().text);
            // The error object takes the failed source's place, so the JSON array keeps one
            // element per argument in argument order.
            all.push_back(Json{{"path", (*sources)[i]}, {"error", s.error().text}});
            continue;
          }
          auto j = describe(*s);
          if (*json) {
            all.push_back(std::move(j));
          } else {
            if (i > 0) fmt::print("\n");
            print_text(j);
          }
        }
        // With one source a failure has already returned, so all holds exactly one element here
        // and front() is that source's object.
        if (*json) print_json(sources->size() == 1 ? all.front() : all);
        if (failures.empty()) return EXIT_OK;
        // Standard output is flushed first so that the buffered descriptions come before the error
        // lines when both streams go to the same place.
        std::fflush(stdout);
        for (const auto& f : failures) fmt::print(stderr, "{}\n", f);
        // One failure is enough to fail the command, even though the other sources were described:
        // with one bad source of three the text reads "1 of 3 sources could not be opened".
        return fail_text(fmt::format("{} of {} sources could not be opened", failures.size(), sources->size()));
      };
    }}));

}  // namespace

// Filters the resolver's list and keeps its order. An entry must pass each filter that is given,
// and a filter that is absent lets everything through.
std::vector<ResourceEntry> selected_entries(const OpenedSources& srcs, const std::optional<std::string>& ns,
                                            const std::optional<TypeFilter>& type, const IdSelection& ids) {
  std::vector<ResourceEntry> out;
  for (auto& e : srcs.resolver->list_entries()) {
    if (ns && e.ns != *ns) continue;
    // The type test needs the namespace as well as the id, so an id alone does not settle an
    // entry's type here.
    if (type && !type->matches(e.ns, e.metadata.file_id)) continue;
    // An empty selection means no restriction on ids, not that nothing is wanted, so it is tested
    // before matches is asked.
    if (!ids.empty() && !ids.matches(e.metadata.file_id)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Takes the type by name and passes no id restriction. A name for which find_type_filter gives
// nothing ends up as no type filter at all, so the name has to be validated before this is called.
std::vector<ResourceEntry> selected_entries(const OpenedSources& srcs, const std::optional<std::string>& ns,
                                            const std::optional<std::string>& type) {
  return selected_entries(srcs, ns, type ? find_type_filter(*type) : std::nullopt, {});
}

// Maps each namespace and id of one source to its stored size, content size and compression, taken
// from whatever that kind of source records. It looks at this source alone; long_rows decides
// which source's record counts for an entry.
std::map<std::pair<std::string, std::uint32_t>, StoredEntry> stored_entries(const OpenedSource& s) {
  std::map<std::pair<std::string, std::uint32_t>, StoredEntry> out;
  if (const auto* archive = dynamic_cast<const KsaReader*>(s.source.get())) {
    for (const auto& span : archive->namespace_spans()) {
      const std::string label(span.namespace_.as_str());
      for (std::uint32_t i = 0; i < span.entry_count; ++i) {
        // Entry indexes run over the whole archive, so a span's own count is offset by its start:
        // a span starting at 100 with 3 entries reads 100, 101 and 102.
        auto e = archive->entry_at(span.start_index + i);
        // An index that cannot be read ends this span only; the spans after it are still walked.
        if (!e) break;
        // If a key comes up twice in the archive the later index replaces the earlier one, unlike
        // emplace in the branches below, which keeps the first.
        out.insert_or_assign(std::pair{label, e->file_id},
                             StoredEntry{e->comp_size, e->size, e->is_compressed() ? "zstd" : "none", e->is_pruned()});
      }
    }
  } else if (const auto* db = dynamic_cast<const DatDatabase*>(s.source.get())) {
    const std::string label(db->label());
    for (const auto& [id, e] : db->files) {
      // Both sizes start as the directory's size. That is final for an uncompressed entry, while a
      // compressed one gets its content size from the head of its stream below.
      StoredEntry st{e.size, e.size, e.is_compressed() ? "lrs" : "none", false};
      // An LRS stream begins with the size it decompresses to.
      if (e.is_compressed() && e.size >= 4) {
        // Four bytes are enough to learn the content size, so listing a database decompresses
        // nothing. When the read fails, the content size stays equal to the stored size.
        if (auto head = db->read_file_data(e.offset, 4)) {
          std::uint32_t stated = 0;
          // The copy needs no alignment and takes the bytes in the host's order: on a
          // little-endian machine 00 10 00 00 gives 4096.
          std::memcpy(&stated, head->data(), 4);
          st.content_size = stated;
        }
      }
      out.emplace(std::pair{label, id}, std::move(st));
    }
  } else {
    // Other sources, such as directories, have no separate stored form, so the one size in the
    // metadata serves as both.
    for (const auto& e : s.source->list_entries()) {
      out.emplace(std::pair{e.ns, e.metadata.file_id},
                  StoredEntry{e.metadata.size, e.metadata.size, "none", e.metadata.is_pruned});
    }
  }
  return out;
}

namespace {

// One listed entry with how the source a lookup takes it from stores it.
struct LongRow {
  // Points into the entry vector given to long_rows. That vector must outlive the rows and must
  // not grow or be reordered while they are in use.
  const ResourceEntry* entry;
  StoredEntry stored;
  // Empty when none of the opened sources has a record of the entry.
  std::string source;
};

// Joins the resolver's entries with what each source says about its own storage. The maps are
// built once per source, so each entry then costs one map lookup per source tried.
std::vector<LongRow> long_rows(const OpenedSources& srcs, const std::vector<ResourceEntry>& entries) {
  // Kept parallel to srcs.list: position i here describes srcs.list[i], and the chosen index is
  // used on both.
  std::vector<std::map<std::pair<std::string, std::uint32_t>, StoredEntry>> per_source;
  for (const auto& s : srcs.list) per_source.push_back(stored_entries(s));
  std::vector<LongRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    const auto key = std::pair{e.ns, e.metadata.file_id};
    std::optional<std::size_t> chosen, pruned;
    // The first source with a full copy wins and ends the search; a pruned copy is only
    // remembered. With the key pruned in source 0 and full in sources 1 and 2, source 1 is chosen.
    for (std::size_t i = 0; i < per_source.size() && !chosen; ++i) {
      auto it = per_source[i].find(key);
      if (it == per_source[i].end()) continue;
      if (!it->second.pruned) {
        chosen = i;
      } else if (!pruned) {
        // Only the first pruned copy is kept, so when sources 0 and 1 both hold just pruned
        // copies, source 0 is the fallback.
        pruned = i;
      }
    }
    if (!chosen) chosen = pruned;
    LongRow row{&e, {}, {}};
    if (chosen) {
      row.stored = per_source[*chosen].at(key);
      row.source = srcs.list[*chosen].path.string();
    } else {
      // No source map has the key, so the row falls back on the resolver's metadata, with equal
      // sizes and no source name.
      row.stored = StoredEntry{e.metadata.size, e.metadata.size, "none", e.metadata.is_pruned};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gathers output so that a long listing does not make one write per line. Callers append to out
// and call this after each line; the last call must pass flush as true, or the text still in the
// buffer is lost.
void print_buffered(std::string& out, bool flush) {
  // The limit is 65536 bytes and must be exceeded. The test follows a whole append, so the buffer
  // can run over the limit by part of a line.
  if (flush || out.size() > (1 << 16)) {
    write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
    out.clear();
  }
}

// Goes over the rows twice, because the column widths must be known before the first line is
// written. The second pass prints the lines and adds up the totals.
void print_long(const std::vector<LongRow>& rows) {
  // The starting widths are the lengths of the headings themselves, so short values never make a
  // column narrower than its title.
  std::size_t ns_w = 9, type_w = 4, src_w = 6;
  for (const auto& r : rows) {
    ns_w = std::max(ns_w, r.entry->ns.size());
    type_w = std::max(type_w, type_name_for(r.entry->ns, r.entry->metadata.file_id).value_or("-").size());
    src_w = std::max(src_w, r.source.size());
  }
  // The ID column is 10 wide because an id prints as 0x and eight hex digits.
  std::string out = fmt::format("{:<{}} {:<10} {:<{}} {:>10} {:>10} {:<11} {:<6} {}\n", "NAMESPACE", ns_w, "ID", "TYPE",
                                type_w, "STORED", "CONTENT", "COMPRESSION", "PRUNED", "SOURCE");
  // The totals are 64 bits wide, since the sizes of many entries can add up to more than 32 bits
  // hold.
  std::uint64_t stored = 0, content = 0, compressed = 0, pruned = 0;
  for (const auto& r : rows) {
    const auto t = type_name_for(r.entry->ns, r.entry->metadata.file_id);
    // A nested {} takes its width from the argument right after the value, so ns_w must follow the
    // namespace and type_w the type.
    out += fmt::format("{:<{}} 0x{:08X} {:<{}} {:>10} {:>10} {:<11} {:<6} {}\n", r.entry->ns, ns_w,
                       r.entry->metadata.file_id, t ? *t : "-", type_w, r.stored.stored_size, r.stored.content_size,
                       r.stored.compression, r.entry->metadata.is_pruned ? "yes" : "no", r.source);
    stored += r.stored.stored_size;
    content += r.stored.content_size;
    // The comparison counts as 0 or 1, which makes this a count of entries, not of bytes.
    compressed += r.stored.compression != "none";
    pruned += r.entry->metadata.is_pruned;
    print_buffered(out, false);
  }
  out += fmt::format("{} entries: {} bytes stored, {} bytes of content", rows.size(), stored, content);
  // Skipped when there is no content, which would divide by zero. 250 bytes stored for 1000 of
  // content print as "(25.0% stored)".
  if (content > 0) out += fmt::format(" ({:.1f}% stored)", 100.0 * static_cast<double>(stored) / static_cast<double>(content));
  out += fmt::format(", {} compressed, {} pruned\n", compressed, pruned);
  print_buffered(out, true);
}

// Opens the sources, selects the entries, then prints them in one of three forms. JSON is tested
// before the long form, so --json together with --long prints JSON.
KESTRINE_REGISTER(register_command(Command{
    "ls", "Every entry, namespace then id ascending: NAMESPACE 0xID TYPE SIZE [pruned]", 20, [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto json = std::make_shared<bool>(false);
      auto long_form = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *sources, "DAT databases, KSA archives and directories, first source first")
          ->required();
      sub.add_option("--namespace", *ns, "only this namespace");
      sub.add_option("--type", *type, "only entries of this content TYPE or record KIND")->check(type_validator());
      sub.add_flag("--json", *json,
                   "print one JSON array: namespace, id, type, size, pruned, and stored_size, content_size, "
                   "compression, source");
      sub.add_flag("-l,--long", *long_form,
                   "labelled columns: stored size, content size, compression, pruned, the source a lookup takes "
                   "the entry from; totals at the end");
      sub.footer("SIZE is the size the source's metadata reports: for a DAT entry its directory size (for an "
                 "LRS-compressed entry the stored size), for an archive entry its content size. --long shows both.");
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        // The result is not used: a namespace that no source holds does not stop ls, which then
        // simply selects nothing.
        if (*ns) check_namespace(*srcs, **ns);
        // The rows built below point into this vector, so it has to stay unchanged until they are
        // printed.
        auto entries = selected_entries(*srcs, *ns, *type ? find_type_filter(**type) : std::nullopt, {});
        if (*json) {
          const auto rows = long_rows(*srcs, entries);
          Json a = Json::array();
          for (const auto& r : rows) {
            const auto& e = *r.entry;
            auto t = type_name_for(e.ns, e.metadata.file_id);
            a.push_back(Json{{"namespace", e.ns},
                             {"id", e.metadata.file_id},
                             {"type", t ? Json(*t) : Json(nullptr)},
                             {"size", e.metadata.size},
                             {"pruned", e.metadata.is_pruned},
                             {"stored_size", r.stored.stored_size},
                             {"content_size", r.stored.content_size},
                             {"compression", r.stored.compression},
                             {"source", r.source}});
          }
          print_json(a);
          return EXIT_OK;
        }
        if (*long_form) {
          print_long(long_rows(*srcs, entries));
          return EXIT_OK;
        }
        // The short form needs only the resolver's metadata, so it skips long_rows and the reading
        // of every source's storage records.
        std::string out;
        for (const auto& e : entries) {
          auto t = type_name_for(e.ns, e.metadata.file_id);
          out += fmt::format("{} 0x{:08X} {} {}{}\n", e.ns, e.metadata.file_id, t ? *t : "-", e.metadata.size,
                             e.metadata.is_pruned ? " pruned" : "");
          print_buffered(out, false);
        }
        print_buffered(out, true);
        return EXIT_OK;
      };
    }}));

KESTRINE_REGISTER(register_command(Command{
    "cat", "The entry's bytes, exactly as the resolver returns them, on standard output", 30, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      // At least two values are required, with no upper limit, so args->back() is the id and at
      // least one source is left before it.
      sub.add_option("SOURCE... ID", *args, "sources, then the file id")->required()->expected(2, -1);
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      auto out = std::make_shared<std::string>();
      auto force = std::make_shared<bool>(false);
      sub.add_option("-o,--output", *out,
                     "write the bytes to this file (a directory receives XXXXXXXX.bin) instead of standard output; "
                     "-o - writes them to a terminal too");
      sub.add_flag("--force", *force, "replace an existing file whose bytes differ");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("'{}' is not an id; an id is {}", args->back(), ID_FORMS));
        const std::vector<std::string> sources(args->begin(), args->end() - 1);
        // The default name pads the id to eight digits: 0x1234 becomes 00001234.bin.
        const OutputSpec spec{"cat", {}, "entry",
                              fmt::format("{:08X}.bin", *id)};
        // The output is settled before any source is opened, so an unusable target fails without
        // that work.
        auto target = resolve_output(*out, spec, sources);
        if (!target) return target.error();
        auto srcs = open_sources(sources);
        if (!srcs) return fail(srcs.error());
        // The same namespace goes into the lookup and into the not-found message, so the message
        // names the key that was really asked for.
        const auto space = srcs->namespace_of(*ns, *id);
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
        return write_output(*target, *bytes, *force);
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
