// A DAT database held in memory: open it, read every file in one pass and one by one, and
// check that both ways agree.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "kestrine_dat/dat_database.hpp"

using namespace kestrine_dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto db = DatDatabase::from_bytes(Bytes(data, data + size));
  if (!db) return 0;
  // Small pieces and rounds, so that inputs of a few kilobytes cross their edges.
  DatBulkOptions options{.window_bytes = 4096, .round_bytes = 64 * 1024};
  std::size_t checked = 0;
  (void)db->for_each_file(
      [&](const DatBulkFile& f) -> Result<void> {
        // A file read on its own answers what the one-pass read answered (the pass may refuse
        // files whose bytes overlap others; those are not compared). Bounded so the single
        // reads stay a small multiple of the pass.
        if (f.data && checked < 64) {
          ++checked;
          auto alone = db->get_file(f.id);
          KESTRINE_FUZZ_CHECK(alone.has_value(), "get_file fails where the one-pass read succeeded");
          KESTRINE_FUZZ_CHECK(alone->size() == f.data->size() &&
                                  std::equal(alone->begin(), alone->end(), f.data->begin()),
                              "get_file and the one-pass read disagree");
        }
        return {};
      },
      options);
  for (const auto& e : db->list_entries()) (void)e;
  return 0;
}
