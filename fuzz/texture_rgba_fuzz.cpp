// Texture decoding to RGBA. Palettes come from a provider that answers from the palette id
// alone, so the input chooses the palette's length (and whether it exists at all).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "kestrine_dat/file_type/texture.hpp"

using namespace kestrine_dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto texture = Texture::unpack(std::span<const std::uint8_t>(data, size));
  if (!texture) return 0;
  const PaletteProvider palettes = [](std::uint32_t id) -> Result<Palette> {
    if ((id & 3) == 3) return std::unexpected(DatError(DatError::NotFound{id}));
    Palette p;
    p.id = id;
    p.colors.resize((id >> 2) % 1100);
    for (std::size_t i = 0; i < p.colors.size(); ++i) p.colors[i] = static_cast<std::uint32_t>(i * 0x01030507u);
    return p;
  };
  auto rgba = texture->to_rgba8(palettes);
  // Without a provider only the palettised formats take another path.
  if (texture->is_palettized()) (void)texture->to_rgba8();
  if (rgba) {
    KESTRINE_FUZZ_CHECK(rgba->size() % 4 == 0, "RGBA output is not whole pixels");
  }
  return 0;
}
