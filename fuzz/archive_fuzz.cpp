// A KSA archive held in memory: open it, verify it, read every entry by position and look each
// up by key. The reader does not check the index order at open (verify does), so a lookup may
// miss or find another record in an archive that verify refuses; in one that verify accepts,
// every entry reads and every key finds its own entry.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/containers/verify.hpp"

using namespace kestrine_dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = KsaReader::from_bytes(Bytes(data, data + size));
  if (!reader) return 0;
  const auto report = verify_archive(*reader);
  const bool verified = report && report->ok();
  std::size_t looked_up = 0;
  for (const auto& entry : reader->entries()) {
    KESTRINE_FUZZ_CHECK(entry || !verified, "a verified archive has an unreadable index record");
    if (!entry) continue;
    auto content = reader->read_entry(*entry);
    KESTRINE_FUZZ_CHECK(content || !verified, "an entry of a verified archive does not read");
    (void)reader->read_stored(*entry);
    if (verified && looked_up++ < 64) {
      auto by_key = reader->get_file_in_namespace(entry->namespace_label(), entry->file_id);
      KESTRINE_FUZZ_CHECK(by_key && *content == *by_key, "lookup and iteration disagree in a verified archive");
    }
  }
  (void)reader->list_entries();
  (void)reader->namespaces();
  return 0;
}
