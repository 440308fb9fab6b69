// A KSA archive held in memory: open it, read every entry by position and look each up by key.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "kestrine_dat/archive.hpp"

using namespace kestrine_dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = KsaReader::from_bytes(Bytes(data, data + size));
  if (!reader) return 0;
  std::size_t looked_up = 0;
  for (const auto& entry : reader->entries()) {
    if (!entry) continue;
    auto content = reader->read_entry(*entry);
    (void)reader->read_stored(*entry);
    if (looked_up++ < 64) {
      auto by_key = reader->get_file_in_namespace(entry->namespace_label(), entry->file_id);
      // The index is sorted and unique once validated: a key finds its own entry.
      if (content && by_key) KESTRINE_FUZZ_CHECK(*content == *by_key, "lookup and iteration disagree");
    }
  }
  (void)reader->list_entries();
  (void)reader->namespaces();
  return 0;
}
