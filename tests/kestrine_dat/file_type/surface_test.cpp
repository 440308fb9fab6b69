/*
 * Checks that bits in a Surface's type decide what follows it: a colour value, or a pair of
 * texture and palette ids. Translucency, luminosity and diffuse come after either form, so their
 * offsets depend on that choice. Both forms are read, packed back and cut short, and the flag
 * names are compared as text.
 */
#include "kestrine_dat/file_type/surface.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

TEST(Surface, SolidAndImageBranches) {
  // Type 1 has neither image bit set, so one colour word follows and the record is 20 bytes. The
  // image form below has two ids in its place and takes 24.
  auto solid = Surface::unpack(le(1u, 0xFF8B6442u, 0.0f, 0.25f, 0.75f));
  ASSERT_TRUE(solid) << solid.error().to_string();
  EXPECT_EQ(solid->color_value, 0xFF8B6442u);
  EXPECT_FALSE(solid->texture_refs);
  EXPECT_EQ(solid->translucency, 0.0f);
  EXPECT_EQ(solid->luminosity, 0.25f);
  EXPECT_EQ(solid->diffuse, 0.75f);

  auto image = Surface::unpack(le(2u, 0x06001000u, 0x04001000u, 0.1f, 0.2f, 0.3f));
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->texture_refs);
  EXPECT_EQ(image->texture_refs->orig_texture_id, 0x06001000u);
  EXPECT_EQ(image->texture_refs->orig_palette_id, 0x04001000u);
  EXPECT_FALSE(image->color_value);
  EXPECT_EQ(image->diffuse, 0.3f);

  auto clip = Surface::unpack(le(4u, 0x06002222u, 0x04003333u, 0.f, 0.f, 0.f));
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->texture_refs);
  EXPECT_EQ(clip->texture_refs->orig_palette_id, 0x04003333u);

  // Base1Solid | Translucent stays solid: only 0x2 and 0x4 select the image.
  auto translucent = Surface::unpack(le(0x11u, 0x80FF0000u, 0.5f, 0.f, 0.f));
  ASSERT_TRUE(translucent);
  EXPECT_EQ(translucent->color_value, 0x80FF0000u);
  EXPECT_FALSE(translucent->texture_refs);
}

TEST(Surface, PacksBack) {
  // Type 6 sets both image bits, 0x2 and 0x4, and still has a single pair of ids.
  for (const Bytes& bytes : {le(1u, 0xFF8B6442u, 0.0f, 0.25f, 0.75f), le(6u, 1u, 2u, 0.1f, 0.2f, 0.3f)}) {
    auto s = Surface::unpack(bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(kestrine_common::bin::pack(*s), bytes);
  }
}

TEST(Surface, ShortReadsNameTheField) {
  struct Case {
    Bytes bytes;
    const char* context;
  } cases[] = {
      // The references shift every later field by four bytes.
      {le(2u, 1u, 2u, 0.f, 0.f), "While parsing field 'diffuse' in Surface"},
      {le(std::uint16_t{1}), "While parsing field 'surface_type' in Surface"},
      {le(1u, std::uint16_t{0}), "While parsing field 'color_value' in Surface"},
      {le(1u, 0u), "While parsing field 'translucency' in Surface"},
      {le(1u, 0u, 0.f), "While parsing field 'luminosity' in Surface"},
      {le(2u, 1u), "While parsing field 'orig_palette_id' in TextureRefs"},
      {le(2u), "While parsing field 'orig_texture_id' in TextureRefs"},
  };
  // The first case has five words, which would be a complete solid surface. With type 2 the two
  // ids use up one word more, so the data ends before diffuse.
  for (const auto& c : cases) {
    auto s = Surface::unpack(c.bytes);
    ASSERT_FALSE(s) << c.context;
    const auto text = s.error().to_string();
    EXPECT_NE(text.find(c.context), std::string::npos) << text;
    // The ids belong to a nested record, so those errors must also name the texture_refs field
    // that holds it. Cuts in the surface's own fields have no such outer context.
    if (std::string_view(c.context).ends_with("TextureRefs")) {
      EXPECT_NE(text.find("While parsing field 'texture_refs' in Surface"), std::string::npos) << text;
    }
  }
}

TEST(Surface, TypeFlagsText) {
  EXPECT_EQ(surface_type_to_string(0x11), "Base1Solid | Translucent");
  // The names come out from the lowest bit to the highest, whatever order the flags are combined
  // in: 0x2 gives Base1Image first and 0x80000000 gives Perspective last.
  EXPECT_EQ(surface_type_to_string(0x80000000 | 0x40000000 | 0x10000000 | 0x20000 | 0x10000 | 0x200 | 0x100 | 0x40 |
                                   0x20 | 0x4 | 0x2),
            "Base1Image | Base1ClipMap | Diffuse | Luminous | Alpha | InvAlpha | Additive | Detail | Gouraud | "
            "Stippled | Perspective");
  EXPECT_EQ(surface_type_to_string(0), "");
  // A bit without a name adds nothing, so 0x8 alone gives the same empty text as 0.
  EXPECT_EQ(surface_type_to_string(0x8), "");
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Surface, SharedRecordChecks) {
  // Each surface fills only the field that its type selects. The two together take the shared
  // checks through both layouts.
  Surface solid;
  solid.surface_type = surface_type::Base1Solid;
  solid.color_value = 0xFF336699;
  Surface image;
  image.surface_type = surface_type::Base1Image;
  image.texture_refs = TextureRefs{0x05000001, 0x04000001};
  for (const auto& s : {solid, image}) kestrine_test::expect_record_checks<Surface>(*kestrine_common::bin::pack(s));
}
