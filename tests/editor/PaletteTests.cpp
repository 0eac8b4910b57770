// The kit's type: every caption and pixel check assumes one typeface.

#include "EditorTestSupport.h"
#include "ui/Palette.h"

namespace
{

TEST (Fonts, DefaultSansIsDejaVuSoTextRendersAlikeEverywhere)
{
    // Pixel checks and the README picture assume this face; a machine that
    // resolves another default sans draws every caption differently.
    auto plain = ui::uiFont (12.0f, false);
    auto bold = ui::uiFont (12.0f, true);
    ASSERT_NE (plain.getTypefacePtr(), nullptr);
    EXPECT_EQ (plain.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (plain.getTypefacePtr()->getStyle(), "Book");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ (ui::engraved (10.0f, true, 0.3f).getExtraKerningFactor(), 0.3f);
}

} // namespace
