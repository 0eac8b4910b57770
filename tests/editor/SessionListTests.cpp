/*
 * Checks a session's track list through the rows it is given and the clicks it takes. A test
 * collects rows from the session, paints the list once so that the rows learn where their switches
 * are, then sends mouse-downs at those places and reads the result from the tracks' align setting.
 * The order matters, because the hit areas a click aims at come from the last paint. The final
 * test uses a longer session to see which lines are painted at all.
 */
#include "EditorTestSupport.h"
#include "editor/SessionList.h"

namespace
{

// What one row should hold. Member rows carry a count of 0, and isHeader also decides whether the
// row's instance pointer must be null.
struct Expect
{
    bool isHeader;
    int group;
    const char* name;
    int count;
    bool alignOn, isGuide, isSelf;
};

// Five tracks in three groups. Harm Hi joins before the doubles and Dbl 3 has its align switch
// off, so both the grouping and a partly switched-on group show in the rows.
class SessionListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lead = &s.add ("Lead Vox", 0);
        harmony = &s.add ("Harm Hi", 2, true);
        d1 = &s.add ("Dbl 1", 1);
        d2 = &s.add ("Dbl 2", 1);
        d3 = &s.add ("Dbl 3", 1);
        d3->setParam ("align_on", 0.0f);
        list = std::make_unique<SessionList> (*d1->proc);
        list->setSize (568, 292);
    }

    // The list was built on d1's processor, so it goes while that processor still exists.
    void TearDown() override { list.reset(); }

    // Replaces every row, so references into the old rows must not be used afterwards. The session
    // lock is held while collectRows walks the instances.
    void rebuild()
    {
        const juce::ScopedLock sl (s.session().lock);
        list->rows = SessionList::collectRows (s.session().instances, d1->proc.get());
        edtest::snapshot (*list); // painting records where each switch is
    }

    const SessionList::Row& headerOf (int group)
    {
        for (auto& r : list->rows)
            if (r.isHeader && r.group == group)
                return r;
        // There is no row to refer to, so the lookup throws and GoogleTest reports the test as
        // failed.
        throw std::runtime_error ("no header");
    }

    void clickSwitch (const SessionList::Row& row, int dx = 0, int dy = 0)
    {
        const auto c = row.hitArea.getCentre().toFloat();
        list->mouseDown (edtest::mouseAt (*list, { c.x + (float) dx, c.y + (float) dy }));
    }

    static bool aligned (demo::Track* t) { return t->proc->isAlignOn(); }

    demo::Session s;
    demo::Track *lead = nullptr, *harmony = nullptr, *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
    std::unique_ptr<SessionList> list;
};

TEST_F (SessionListTest, RowsGoGroupByGroupWithAHeaderForEachGroupInUse)
{
    rebuild();
    const Expect expected[] {
        { true, 0, "LEAD", 1, true, false, false },
        { false, 0, "Lead Vox", 0, true, true, false },      // a Lead always guides
        { true, 1, "DOUBLES", 3, false, false, false },      // one of three is off
        { false, 1, "Dbl 1", 0, true, false, true },
        { false, 1, "Dbl 2", 0, true, false, false },
        { false, 1, "Dbl 3", 0, false, false, false },
        { true, 2, "HARMONIES", 1, true, false, false },
        { false, 2, "Harm Hi", 0, true, true, false },
    };

    ASSERT_EQ (list->rows.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& r = list->rows[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (r.isHeader, e.isHeader);
        EXPECT_EQ (r.group, e.group);
        EXPECT_EQ (r.name, e.name);
        EXPECT_EQ (r.count, e.count);
        EXPECT_EQ (r.alignOn, e.alignOn);
        EXPECT_EQ (r.isGuide, e.isGuide);
        EXPECT_EQ (r.isSelf, e.isSelf);
        EXPECT_EQ (r.instance == nullptr, e.isHeader);
        EXPECT_FALSE (r.hitArea.isEmpty());
    }
}

TEST_F (SessionListTest, GroupHeaderSwitchTurnsAllOnThenAllOff)
{
    rebuild();
    // Two of the three doubles are on, so the header counts as off and the click turns the whole
    // group on instead of flipping each member. The second click finds all three on and turns them
    // off.
    clickSwitch (headerOf (1));
    EXPECT_TRUE (aligned (d1) && aligned (d2) && aligned (d3));
    EXPECT_TRUE (aligned (lead)) << "other groups are left alone";

    rebuild();
    clickSwitch (headerOf (1));
    EXPECT_FALSE (aligned (d1) || aligned (d2) || aligned (d3));
    EXPECT_TRUE (aligned (harmony));
}

TEST_F (SessionListTest, MemberSwitchesIncludingTheLeadsInactiveLookingOne)
{
    rebuild();
    clickSwitch (list->rows[5]); // Dbl 3, off
    EXPECT_TRUE (aligned (d3));

    clickSwitch (list->rows[1]); // the Lead's switch looks inactive but still works
    EXPECT_FALSE (aligned (lead));
}

TEST_F (SessionListTest, ClicksCountUpToFourUnitsOutsideASwitch)
{
    rebuild();
    // A copy, since the next rebuild replaces the rows.
    const auto area = list->rows[4].hitArea; // Dbl 2, on

    list->mouseDown (edtest::mouseAt (*list, { (float) area.getRight() + 3.0f, (float) area.getCentreY() }));
    EXPECT_FALSE (aligned (d2)) << "3 px outside the right edge counts";

    rebuild();
    list->mouseDown (edtest::mouseAt (*list, { (float) area.getX() - 5.0f, (float) area.getCentreY() }));
    list->mouseDown (edtest::mouseAt (*list, { (float) area.getCentreX(), (float) area.getBottom() + 5.0f }));
    EXPECT_FALSE (aligned (d2)) << "5 px outside does not";
}

TEST_F (SessionListTest, AClickOnATrackThatHasLeftTheSessionIsIgnored)
{
    rebuild();
    const auto& row = list->rows[4]; // Dbl 2
    ASSERT_EQ (row.instance, d2->proc.get());

    s.session().leave (d2->proc.get());
    // The row still points at d2's processor, which the session no longer holds, so the click must
    // change nothing.
    clickSwitch (row);
    EXPECT_TRUE (aligned (d2));
    s.session().join (d2->proc.get());
}

TEST (SessionListPaint, DrawsOnlyTheLinesThatFitAndAHintWhenEmpty)
{
    demo::Session s;
    demo::fillTo (s, 12); // 12 members in 5 groups: 17 lines
    SessionList list (*s.tracks.front()->proc);
    list.setSize (568, 292);

    const auto emptyPicture = edtest::snapshot (list);
    EXPECT_GT (edtest::inkPixels (emptyPicture, { 100, 18, 368, 16 }, juce::Colours::transparentBlack), 50)
        << "the hint under the caption";

    {
        const juce::ScopedLock sl (s.session().lock);
        list.rows = SessionList::collectRows (s.session().instances, nullptr);
    }
    ASSERT_EQ (list.rows.size(), 17u);
    edtest::snapshot (list);

    for (size_t i = 0; i < list.rows.size(); ++i)
        EXPECT_EQ (list.rows[i].hitArea.isEmpty(), i >= 12) << "line " << i; // 18 + 12 * 22 = 282
}

} // namespace
