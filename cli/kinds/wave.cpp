// Waves: JSON through the record's field list (header and samples as hex), and export to a
// RIFF/WAVE file.
#include <fmt/format.h>

#include <fstream>

#include "json.hpp"
#include "kestrine_dat/file_type/wave.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::Wave;


Result<std::string> export_wav(const ExportContext&, std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& out) {
  auto wave = Wave::unpack(bytes);
  if (!wave) return std::unexpected(DatError(std::move(wave.error())));
  const Bytes riff = wave->to_riff_wav();
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(riff.data()), static_cast<std::streamsize>(riff.size()));
  f.close();
  if (!f) return std::unexpected(DatError(DatError::PathError{out, kestrine_dat::IoError::from_errno(errno)}));
  return fmt::format("{}: RIFF/WAVE, {} bytes of samples", out.string(), wave->data.size());
}

KESTRINE_REGISTER(register_exporter(Exporter{"wav", of_kinds({"wave"}), export_wav, "wave"}));

}  // namespace
}  // namespace kestrine_cli
