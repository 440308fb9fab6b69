// sample-world: a small portal and cell database made with the library's own writer.
#include <fmt/format.h>

#include <fstream>

#include "command.hpp"
#include "kestrine_sample/sample_world.hpp"
#include "output.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Option values live in shared_ptrs because the returned handler runs after this setup lambda has
// ended; [=] copies the pointers, so parsing and the handler see the same values.
KESTRINE_REGISTER(register_command(Command{
    "sample-world", "Writes the bundled sample world: portal.dat and cell.dat", 200, [](CLI::App& sub) {
      auto out = std::make_shared<std::string>();
      auto force = std::make_shared<bool>(false);
      sub.add_option("-o,--output", *out, "output directory")->required();
      sub.add_flag("--force", *force, "replace files of DIR whose bytes differ from the sample world's");
      return [=]() -> int {
        // A refused directory comes back as an exit code, which is returned as it stands, unlike
        // the DatErrors below that go through fail().
        if (auto checked = prepare_output_directory(
                *out, "sample-world", "the sample world is two files, portal.dat and cell.dat; name a directory",
                false);
            !checked) {
          return checked.error();
        }
        auto files = kestrine_sample::sample_world_files();
        if (!files) return fail(files.error());
        const std::filesystem::path dir(*out);
        // Nothing of the user's is replaced: every file is checked before any is written.
        for (const auto& [name, bytes] : *files) {
          // With --force the comparison is skipped altogether. Without it, a single differing file
          // stops the command while the directory is still untouched.
          if (!*force && differs_from(dir / name, bytes)) {
            return fail_text(fmt::format("{} exists and differs from the sample world's; --force replaces it, or "
                                         "choose another -o",
                                         (dir / name).string()));
          }
        }
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())}));
        // Each file is committed on its own, so an error on the second one leaves the first
        // already in place.
        for (const auto& [name, bytes] : *files) {
          TempOutput tmp(dir / name);
          std::ofstream f(tmp.path(), std::ios::binary | std::ios::trunc);
          f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
          // Closing comes before the test because buffered bytes may reach the disk only here; a
          // full disk can show up first in close(), and commit() must not run after it.
          f.close();
          if (!f) return fail(DatError(DatError::PathError{dir / name, IoError::from_errno(errno ? errno : EIO)}));
          if (auto r = tmp.commit(); !r) return fail(r.error());
        }
        // Only the first and last entries are named, which covers the whole list as long as it
        // holds two files.
        status("sample world: {} and {} in {}", files->front().first, files->back().first,
                   dir.string());
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
