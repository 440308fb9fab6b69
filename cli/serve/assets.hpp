// The viewer's files, built into the command: its own page, script and style, and the pinned
// three.js modules it draws with (when they were installed at build time; see scripts/setup.sh).
#pragma once

#include <span>
#include <string_view>

namespace kestrine_cli::serve {

struct Asset {
  std::string_view path;  // as requested, e.g. "/viewer.js"
  std::string_view content_type;
  std::string_view body;
};

std::span<const Asset> viewer_assets();

}  // namespace kestrine_cli::serve
