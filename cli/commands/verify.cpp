// verify: every structural rule of a source and every entry's content, all faults listed.
#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "command.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/verify.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Whether the DAT header of a file names the portal or the cell database.
bool header_names_database(const std::filesystem::path& p) {
  // A missing or short file needs no test of its own: a failed open or seek leaves the stream in
  // its failed state, so the read below fails too and the answer is no.
  std::ifstream f(p, std::ios::binary);
  std::uint32_t dataset = 0;
  f.seekg(static_cast<std::streamoff>(DatHeader::OFFSET + 12));
  if (!f.read(reinterpret_cast<char*>(&dataset), 4)) return false;
  return dataset == DatHeader::DATASET_PORTAL || dataset == DatHeader::DATASET_CELL;
}

// A fault with an id is labelled by its namespace, or by the path when the namespace is empty:
// "eor/portal 0x06000001: reason". A fault without an id concerns the container, so the path
// labels it.
std::string fault_line(const VerifyFault& f, const std::string& path) {
  if (f.file_id) return fmt::format("{} 0x{:08X}: {}", f.ns.empty() ? path : printable(f.ns), *f.file_id, f.reason);
  return fmt::format("{}: {}", path, f.reason);
}

// What verifying one source found: its report (or the failure that stopped the check), as
// text lines and as JSON.
struct Checked {
  // Set on every route through verify_one, the early returns included, because each message and
  // JSON object names its source by it.
  std::string path;
  std::optional<std::string> failure;  // why the source could not be checked at all (an error line)
  // "dat" or "ksa", set by the branch that ran the check. It stays empty on the early returns, and
  // checked_json leaves it out whenever there is a failure.
  std::string format;
  // Holds a result only while failure is empty, so readers must test failure first.
  VerifyReport report;
};

// Sorts a source into one of four cases: a DAT, a KSA archive, a DAT too damaged to open, or a KSA
// archive too damaged to open. Anything else comes back as a failure. Faults found in the content
// are not failures: they travel in the report.
Checked verify_one(const std::string& source, unsigned jobs) {
  Checked c;
  auto s = open_source(source);
  // A DAT whose directory no longer reads is still verified, when its header names a
  // database kind or its namespace was given: the point is to say what is damaged.
  const bool damaged_dat = !s && s.error().text.find("damaged KSA archive") == std::string::npos &&
                           (source.find('=') != std::string::npos || header_names_database(source_path(source)));
  // What is left here failed to open and gives no sign of being a damaged DAT or KSA archive, for
  // example a path that does not exist. There is nothing to check, so the open error becomes the
  // failure.
  if (!s && !damaged_dat && s.error().text.find("damaged KSA archive") == std::string::npos) {
    c.path = source_path(source).string();
    c.failure = s.error().text;
    return c;
  }
  // A directory opens as a source for other commands but has no container structure to check.
  if (s && s->is_directory()) {
    c.path = s->path.string();
    c.failure = fmt::format("{}: verify checks a DAT database or a KSA archive, not a directory", s->path.string());
    return c;
  }
  c.path = s ? s->path.string() : source_path(source).string();
  // The number of entries is known only as the check goes: the bar counts what is done.
  Progress progress(fmt::format("verify {}", c.path), 0);
  // The callbacks set below capture locals such as progress and jobs by reference, so options must
  // not be kept beyond this call.
  VerifyOptions options;
  options.for_each = [&](std::size_t n, const std::function<void(std::size_t)>& body) {
    // The worker must return an optional int while body returns nothing, hence the wrapper that
    // gives back an empty one.
    parallel_for<int>(
        n, jobs, nullptr,
        [&](std::size_t i) -> std::optional<int> {
          body(i);
          return std::nullopt;
        },
        true);
  };
  options.on_checked = [&](std::string_view ns, std::uint32_t id, std::uint64_t bytes) {
    progress.add();
    progress.add_bytes(bytes);
    if (verbosity() == Verbosity::Verbose) progress.note(fmt::format("{} 0x{:08X} ({} bytes)", printable(ns), id, bytes));
  };
  // Starts as an error with no text; each of the four branches below overwrites it before it is
  // read.
  Result<VerifyReport> report = std::unexpected(DatError(DatError::Other{""}));
  if (damaged_dat) {
    // "eor/cell=cell.dat" gives the label "eor/cell". When the whole string is the path of an
    // existing file, the "=" belongs to the file's name and the label stays empty.
    const auto eq = source.find('=');
    const std::string label =
        eq != std::string::npos && !std::filesystem::exists(source) ? source.substr(0, eq) : std::string();
    report = verify_dat(source_path(source), label, options);
    c.format = "dat";
  } else if (!s) {
    // The archive does not even open: that is its one fault.
    report = VerifyReport{0, 0, {VerifyFault{{}, std::nullopt, s.error().text.substr(c.path.size() + 2)}}};
    // Only damaged KSA archives get here, as other open failures have returned or taken the DAT
    // branch. The reason above skips as many characters as "PATH: " takes, because fault_line puts
    // that prefix back.
    c.format = "ksa";
  } else if (const auto* archive = dynamic_cast<const KsaReader*>(s->source.get())) {
    report = verify_archive(*archive, options);
    c.format = "ksa";
  } else {
    // An intact DAT is checked from its path, under the namespace held by the opened source, and
    // not through the reader that is already open.
    report = verify_dat(s->path, s->dat_namespace, options);
    c.format = "dat";
  }
  // An error here means the check itself could not be carried out; a check that ran and found
  // damage still yields a report.
  if (!report) {
    c.failure = error_text(report.error());
  } else {
    c.report = std::move(*report);
  }
  return c;
}

// Both shapes carry "path" and "ok", so a consumer can test "ok" first and then look for "error"
// or "faults".
Json checked_json(const Checked& c) {
  if (c.failure) return Json{{"path", c.path}, {"error", *c.failure}, {"ok", false}};
  Json faults = Json::array();
  for (const auto& f : c.report.faults) {
    // Null marks a missing namespace or id. Ids are written as JSON numbers, so 0x06000001 appears
    // as 100663297.
    faults.push_back(Json{{"namespace", f.ns.empty() ? Json(nullptr) : Json(f.ns)},
                          {"id", f.file_id ? Json(*f.file_id) : Json(nullptr)},
                          {"reason", f.reason}});
  }
  return Json{{"path", c.path},
              {"format", c.format},
              {"entries", c.report.entries},
              {"content_bytes", c.report.content_bytes},
              {"faults", faults},
              {"ok", c.report.ok()}};
}

std::string fault_summary(const Checked& c) {
  return fmt::format("{}: {} fault{} found ({} entries read, {} bytes)", c.path, c.report.faults.size(),
                     c.report.faults.size() == 1 ? "" : "s", c.report.entries, c.report.content_bytes);
}

KESTRINE_REGISTER(register_command(Command{
    "verify",
    "Checks every structural rule of each source and reads (and decompresses) every entry; lists each fault; exit 0 "
    "only when all of it is sound",
    50, [](CLI::App& sub) {
      // The option values live in shared pointers because parsing fills them after this setup
      // function has returned. The action returned below copies the pointers, which keeps the
      // values alive until it runs.
      auto sources = std::make_shared<std::vector<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE...", *sources, "DAT databases or KSA archives (NAMESPACE=PATH names a DAT's entries)")
          ->required();
      add_jobs_option(sub, *jobs);
      sub.add_flag("--json", *json,
                   "print one JSON object (path, format, entries, content_bytes, faults, ok); with several sources, "
                   "an array of them");
      sub.footer(
          "Archive checks: index records in order and unique within their namespace, every record's namespace, "
          "flags and stored range (inside the entry data, overlapping nothing), nothing after the index, and "
          "every entry read and decompressed to its size (a zstd frame with a content checksum is checked against "
          "it). DAT checks: the header, every directory node, ids stored twice, every entry's block chain, blocks "
          "shared by two chains, and each compressed entry's stated size. Uncompressed entries carry no checksum in "
          "either format: a change to their bytes cannot be seen.\n"
          "Each fault is printed as 'NAMESPACE 0xID: reason' (or 'PATH: reason' for the container itself), then a "
          "count. Several sources are checked one after the other, each reported; the exit status is 1 when any "
          "of them has a fault or cannot be checked.");
      return [=]() -> int {
        std::vector<Checked> all;
        // Sources run in the order given; the jobs are spent inside each one.
        for (const auto& source : *sources) all.push_back(verify_one(source, *jobs));
        const bool several = all.size() > 1;
        if (*json) {
          if (several) {
            Json a = Json::array();
            for (const auto& c : all) a.push_back(checked_json(c));
            print_json(a);
          } else if (!all.front().failure) {
            // A single source that failed prints no JSON, only the error line further down. In an
            // array it keeps its place as an object with "error".
            print_json(checked_json(all.front()));
          }
        } else {
          std::string out;
          for (const auto& c : all) {
            // Failures go to standard error below, so the listing skips them.
            if (c.failure) continue;
            for (const auto& f : c.report.faults) out += fault_line(f, c.path) + "\n";
            if (c.report.ok()) {
              out += fmt::format("{}ok: {} entries, {} bytes\n", several ? c.path + ": " : "", c.report.entries,
                                 c.report.content_bytes);
            }
          }
          write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
        }
        if (!several) {
          // The option is required, so there is at least one source and front() is valid here and
          // in the JSON branch.
          const auto& c = all.front();
          if (c.failure) return fail_text(*c.failure);
          if (!c.report.ok()) return fail_text(fault_summary(c));
          return EXIT_OK;
        }
        // One line for each source that failed, then one error line for them all.
        std::size_t failed = 0;
        for (const auto& c : all) {
          if (!c.failure && c.report.ok()) continue;
          ++failed;
          // Standard output is buffered, so it is flushed first; otherwise these lines could
          // appear ahead of the fault listing when both streams share a terminal.
          std::fflush(stdout);
          fmt::print(stderr, "{}\n", c.failure ? *c.failure : fault_summary(c));
        }
        if (failed == 0) return EXIT_OK;
        // With three sources, one faulty and one unreadable, this reads "2 of 3 sources failed
        // verification".
        return fail_text(fmt::format("{} of {} sources failed verification", failed, all.size()));
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
