// Every content kind of the library's table: the first byte picks the row (modulo the table's
// size, so rows added later are reached with no change here), the rest is the file. Each row
// parses and lists its references; a row that writes back must give the same bytes when what it
// packed is parsed and packed again, pruned or not.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "kestrine_dat/kinds/kinds.hpp"

using namespace kestrine_dat;

namespace {
void check_round_trip(const KindInfo& kind, const Result<Bytes>& first) {
  if (!first) return;
  auto again = kind.repack(*first, false);
  KESTRINE_FUZZ_CHECK(again.has_value(), "packed bytes do not parse back");
  KESTRINE_FUZZ_CHECK(*again == *first, "packing what was parsed from a pack changes the bytes");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kinds = content_kinds();
  const KindInfo& kind = kinds[data[0] % kinds.size()];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const bool parsed = kind.check(bytes).has_value();
  if (kind.references) {
    std::vector<std::uint32_t> refs;
    kind.references(bytes, refs);
  }
  if (kind.repack) {
    auto first = kind.repack(bytes, false);
    KESTRINE_FUZZ_CHECK(first.has_value() || !parsed, "a parsed record does not pack");
    check_round_trip(kind, first);
  }
  if (kind.pruned) check_round_trip(kind, kind.pruned(bytes));
  return 0;
}
