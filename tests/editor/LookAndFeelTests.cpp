// The look's geometry: which lamps of a knob's ring light, how large the
// ring and a toggle's lamp are.

#include "EditorTestSupport.h"
#include "ui/LookAndFeel.h"

#include <set>

namespace
{

TEST (KnobTicks, LightFromTheRestPointToTheValue)
{
    struct Case
    {
        int ticks;
        float position;
        bool bipolar, enabled;
        std::set<int> lit;
    };
    const Case cases[] {
        { 11, 0.0f, false, true, {} },                       // unipolar at rest
        { 11, 0.5f, true, true, {} },                        // bipolar at rest
        { 11, 0.003f, false, true, {} },                     // within the dead band
        { 11, 1.0f, false, true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 11, 0.25f, false, true, { 0, 1, 2 } },             // 0.2 <= 0.251 < 0.3
        { 11, 0.2f, true, true, { 2, 3, 4, 5 } },            // from the value up to the middle
        { 11, 0.9f, true, true, { 5, 6, 7, 8, 9 } },
        { 21, 0.5f, false, true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 11, 1.0f, false, false, {} },                      // disabled: dark ring
    };

    for (const auto& c : cases)
    {
        const auto lit = ui::litTicks (c.ticks, c.position, c.bipolar, c.enabled);
        ASSERT_EQ ((int) lit.size(), c.ticks);
        std::set<int> got;
        for (int i = 0; i < c.ticks; ++i)
            if (lit[(size_t) i])
                got.insert (i);
        EXPECT_EQ (got, c.lit) << "ticks " << c.ticks << " pos " << c.position << " bipolar " << c.bipolar;
    }
}

TEST (KnobTicks, RingGrowsToTwentyOneTicksAboveRadius34)
{
    EXPECT_FLOAT_EQ (ui::TandemLook::ringRadius (74, 90), 34.0f);
    EXPECT_EQ (ui::TandemLook::tickCount (ui::TandemLook::ringRadius (74, 90)), 11);
    EXPECT_FLOAT_EQ (ui::TandemLook::ringRadius (90, 76), 35.0f);
    EXPECT_EQ (ui::TandemLook::tickCount (ui::TandemLook::ringRadius (90, 76)), 21);
}

TEST (ToggleLamp, SmallButtonsKeepASevenUnitLamp)
{
    EXPECT_FLOAT_EQ (ui::TandemLook::lampSize (20.0f), 7.0f);   // 0.36 * 18 < 7
    EXPECT_FLOAT_EQ (ui::TandemLook::lampSize (34.0f), 11.0f);  // capped
    EXPECT_NEAR (ui::TandemLook::lampSize (30.0f), 10.08f, 1e-4f);
}

} // namespace
