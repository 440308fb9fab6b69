// The sample world's opaque files (of no content type): one stored as is, one LRS-compressed.
#include <string_view>

#include "registry.hpp"

namespace kestrine_cli {
namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

KESTRINE_REGISTER(register_sample(SampleContribution{"00-core", [](SampleWorld& w) -> Result<void> {
  std::string notes = "Kestrine sample world.\n";
  for (int i = 0; i < 200; ++i) notes += "Every file here was written by the project's own DAT writer.\n";
  w.portal[0xFF000001] = SampleFile{text_bytes("Kestrine sample world: a file stored as is.\n"), false};
  w.portal[0xFF000002] = SampleFile{text_bytes(notes), true};
  return {};
}}));

}  // namespace
}  // namespace kestrine_cli
