// Setup models: JSON through the records' field lists (hooks print their raw payload as
// hex); repack with optional pruning (which drops the lights).
#include "json.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::SetupModel;

KESTRINE_REGISTER(register_kind(KindInfo{
    "setup_model",
    json_printer<SetupModel>([](std::span<const std::uint8_t> b) { return SetupModel::unpack(b); }),
    [](std::span<const std::uint8_t> bytes, bool prune) -> Result<Bytes> {
      auto model = SetupModel::unpack(bytes);
      if (!model) return std::unexpected(DatError(model.error()));
      if (prune) model->prune();
      auto out = model->pack();
      if (!out) return std::unexpected(DatError(out.error()));
      return std::move(*out);
    },
    portal_prefix(0x02)}));

}  // namespace
}  // namespace kestrine_cli
