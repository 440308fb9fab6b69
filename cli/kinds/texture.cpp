// Textures: JSON through the record's field list (the payload as hex), and export to PNG,
// with the palette of a palettised texture fetched from the same sources (see
// kestrine_dat/derived/texture_decode.hpp).
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "image_out.hpp"
#include "json.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"

namespace kestrine_cli {
namespace {

Result<void> write_png_rgba(const std::filesystem::path& out, std::uint32_t width, std::uint32_t height,
                            const Bytes& rgba) {
  auto png = encode_png(width, height, PngPixels::Rgba8, rgba);
  if (!png) return std::unexpected(std::move(png.error()));
  std::FILE* f = std::fopen(out.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(png->data(), 1, png->size(), f) == png->size();
  const int err = errno;
  if (f == nullptr || std::fclose(f) != 0 || !written) {
    return std::unexpected(DatError(DatError::PathError{out, kestrine_dat::IoError::from_errno(err != 0 ? err : EIO)}));
  }
  return {};
}

Result<std::string> export_png(const ExportContext& ctx, std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& out) {
  auto image = kestrine_dat::decode_texture(bytes, ctx.sources, ctx.ns, ctx.id);
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto r = write_png_rgba(out, image->width, image->height, image->rgba); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return fmt::format("{}: PNG {}x{} RGBA from {}", out.string(), image->width, image->height,
                     kestrine_dat::to_string(image->format));
}

KESTRINE_REGISTER(register_exporter(Exporter{"png", of_kinds({"texture"}), export_png, "texture"}));

}  // namespace
}  // namespace kestrine_cli
