// verify: every structural rule of a source and every entry's content, all faults listed.
#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "command.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/verify.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Whether the DAT header of a file names the portal or the cell database.
bool header_names_database(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::uint32_t dataset = 0;
  f.seekg(static_cast<std::streamoff>(DatHeader::OFFSET + 12));
  if (!f.read(reinterpret_cast<char*>(&dataset), 4)) return false;
  return dataset == DatHeader::DATASET_PORTAL || dataset == DatHeader::DATASET_CELL;
}

std::string fault_line(const VerifyFault& f, const std::string& path) {
  if (f.file_id) return fmt::format("{} 0x{:08X}: {}", f.ns.empty() ? path : f.ns, *f.file_id, f.reason);
  return fmt::format("{}: {}", path, f.reason);
}

KESTRINE_REGISTER(register_command(Command{
    "verify",
    "Checks every structural rule of the source and reads (and decompresses) every entry; lists each fault; exit 0 "
    "only when all of it is sound",
    50, [](CLI::App& sub) {
      auto source = std::make_shared<std::string>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      auto json = std::make_shared<bool>(false);
      sub.add_option("SOURCE", *source, "DAT database or KSA archive (NAMESPACE=PATH names a DAT's entries)")
          ->required();
      add_jobs_option(sub, *jobs);
      sub.add_flag("--json", *json, "print one JSON object: path, format, entries, content_bytes, faults, ok");
      sub.footer(
          "Archive checks: index records in order and unique within their namespace, every record's namespace, "
          "flags and stored range (inside the entry data, overlapping nothing), nothing after the index, and "
          "every entry read and decompressed to its size (a zstd frame with a content checksum is checked against "
          "it). DAT checks: the header, every directory node, ids stored twice, every entry's block chain, blocks "
          "shared by two chains, and each compressed entry's stated size. Uncompressed entries carry no checksum in "
          "either format: a change to their bytes cannot be seen.\n"
          "Each fault is printed as 'NAMESPACE 0xID: reason' (or 'PATH: reason' for the container itself), then a "
          "count.");
      return [=]() -> int {
        auto s = open_source(*source);
        // A DAT whose directory no longer reads is still verified, when its header names a
        // database kind or its namespace was given: the point is to say what is damaged.
        const bool damaged_dat = !s && s.error().text.find("damaged KSA archive") == std::string::npos &&
                                 (source->find('=') != std::string::npos || header_names_database(source_path(*source)));
        if (!s && !damaged_dat && s.error().text.find("damaged KSA archive") == std::string::npos) {
          return fail(s.error());
        }
        if (s && s->is_directory()) {
          return fail_text(fmt::format("{}: verify checks a DAT database or a KSA archive, not a directory",
                                       s->path.string()));
        }
        const std::string path = s ? s->path.string() : source_path(*source).string();
        std::mutex mu;
        std::optional<Progress> progress;
        VerifyOptions options;
        options.for_each = [&](std::size_t n, const std::function<void(std::size_t)>& body) {
          progress.emplace("verify", n);
          parallel_for<int>(
              n, *jobs, nullptr,
              [&](std::size_t i) -> std::optional<int> {
                body(i);
                std::lock_guard lock(mu);
                progress->add();
                return std::nullopt;
              },
              true);
          progress->finish();
        };
        Result<VerifyReport> report = std::unexpected(DatError(DatError::Other{""}));
        std::string format;
        if (damaged_dat) {
          const auto eq = source->find('=');
          const std::string label = eq != std::string::npos && !std::filesystem::exists(*source)
                                        ? source->substr(0, eq)
                                        : std::string();
          report = verify_dat(source_path(*source), label, options);
          format = "dat";
        } else if (!s) {
          // The archive does not even open: that is its one fault.
          report = VerifyReport{0, 0, {VerifyFault{{}, std::nullopt, s.error().text.substr(path.size() + 2)}}};
          format = "ksa";
        } else if (const auto* archive = dynamic_cast<const KsaReader*>(s->source.get())) {
          report = verify_archive(*archive, options);
          format = "ksa";
        } else {
          report = verify_dat(s->path, s->dat_namespace, options);
          format = "dat";
        }
        if (!report) return fail(report.error());
        if (*json) {
          Json faults = Json::array();
          for (const auto& f : report->faults) {
            faults.push_back(Json{{"namespace", f.ns.empty() ? Json(nullptr) : Json(f.ns)},
                                  {"id", f.file_id ? Json(*f.file_id) : Json(nullptr)},
                                  {"reason", f.reason}});
          }
          print_json(Json{{"path", path},
                          {"format", format},
                          {"entries", report->entries},
                          {"content_bytes", report->content_bytes},
                          {"faults", faults},
                          {"ok", report->ok()}});
        } else {
          std::string out;
          for (const auto& f : report->faults) out += fault_line(f, path) + "\n";
          if (report->ok()) out += fmt::format("ok: {} entries, {} bytes\n", report->entries, report->content_bytes);
          write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
        }
        if (!report->ok()) {
          return fail_text(fmt::format("{}: {} fault{} found ({} entries read, {} bytes)", path, report->faults.size(),
                                       report->faults.size() == 1 ? "" : "s", report->entries,
                                       report->content_bytes));
        }
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
