// Graphics objects and setup models as glTF, for export and for the server.
#pragma once

#include <span>
#include <string>

#include "registry.hpp"

namespace kestrine_cli {

// The model `ctx.id` (a setup model for ids 0x02xxxxxx, else a graphics object) whose bytes are
// `bytes`, as a glTF binary file or, with `json`, a glTF JSON file; `what` receives a short
// description of what was written.
Result<Bytes> model_gltf(const ExportContext& ctx, std::span<const std::uint8_t> bytes, bool json,
                         std::string* what = nullptr);

}  // namespace kestrine_cli
