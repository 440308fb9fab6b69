// The sample world's opaque files (of no content type): one stored as is, one LRS-compressed.
#include <string_view>

#include "parts.hpp"

namespace kestrine_sample {
namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Result<void> add_core(SampleWorld& w) {
  std::string notes = "Kestrine sample world.\n";
  for (int i = 0; i < 200; ++i) notes += "Every file here was written by the project's own DAT writer.\n";
  w.portal[0xFF000001] = SampleFile{text_bytes("Kestrine sample world: a file stored as is.\n"), false};
  w.portal[0xFF000002] = SampleFile{text_bytes(notes), true};
  return {};
}

}  // namespace kestrine_sample
