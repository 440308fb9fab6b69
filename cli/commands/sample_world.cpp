// sample-world: a small portal and cell database made with the library's own writer.
#include <fmt/format.h>

#include "command.hpp"
#include "kestrine_dat/dat_writer.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

Result<void> write_sample_world(const std::filesystem::path& dir) {
  SampleWorld world;
  for (const auto* c : sample_contributions()) {
    if (auto r = c->add(world); !r) return r;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
  auto write_db = [&](const std::map<std::uint32_t, SampleFile>& files, std::uint32_t dataset,
                      const char* name) -> Result<void> {
    DatWriter w(DatWriterOptions{.block_size = 1024, .dataset = dataset});
    for (const auto& [id, f] : files) {
      if (auto r = w.add_file(id, f.data, f.compress); !r) return r;
    }
    return w.write(dir / name);
  };
  if (auto r = write_db(world.portal, DatHeader::DATASET_PORTAL, "portal.dat"); !r) return r;
  if (auto r = write_db(world.cell, DatHeader::DATASET_CELL, "cell.dat"); !r) return r;
  fmt::print("sample world: {} ({} portal files), {} ({} cell files)\n", (dir / "portal.dat").string(),
             world.portal.size(), (dir / "cell.dat").string(), world.cell.size());
  return {};
}

namespace {

KESTRINE_REGISTER(register_command(Command{
    "sample-world", "Writes the bundled sample world: portal.dat and cell.dat", 200, [](CLI::App& sub) {
      auto out = std::make_shared<std::string>();
      sub.add_option("-o,--output", *out, "output directory")->required();
      return [=]() -> int {
        if (auto r = write_sample_world(*out); !r) return fail(r.error());
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
