// The framework's sliders, combo boxes, popup menus and tabs in the updater's
// style, painted into images without a display, in fwtests.

#include "LookAndFeelPixels.h"

#include "lookandfeel/ov_LookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lnf_testing;
using juce::Colour;
using juce::Graphics;

namespace
{
    const Colour backdrop (0xffff00ff); // magenta: shows everything drawn, and what is not

    struct LookAndFeelControls : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ov_LookAndFeel lnf; // declared before the components, so it outlives them
    };
} // namespace

//==============================================================================
TEST_F (LookAndFeelControls, draws_combo_boxes_in_fixed_colours_whatever_their_own_colour_ids)
{
    struct Case
    {
        bool enabled, ownColours;
        juce::uint32 body, arrow;
    };

    const Case cases[] {
        { true, false, 0xff0e222c, 0xffcfcfcf },
        { true, true, 0xff0e222c, 0xffcfcfcf },
        { false, false, 0xff445b65, 0xff16323f },
        { false, true, 0xff445b65, 0xff16323f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.enabled ? "enabled" : "disabled") + (c.ownColours ? ", own colours" : ""));
        juce::ComboBox box;
        box.setSize (100, 24);
        box.setEnabled (c.enabled);

        if (c.ownColours)
            for (const auto id : { juce::ComboBox::backgroundColourId, juce::ComboBox::arrowColourId,
                                   juce::ComboBox::outlineColourId, juce::ComboBox::buttonColourId })
                box.setColour (id, juce::Colours::red);

        // Button area (76, 0, 24, 24): the arrow's long side runs from (97, 14)
        // to (90, 21), its right angle at (97, 21) rounded with radius 3.5.
        const auto image = paintImage (
            100, 24, [&] (Graphics& g) { lnf.drawComboBox (g, 100, 24, true, 76, 0, 24, 24, box); },
            backdrop);

        const Colour body (c.body), arrow (c.arrow);
        EXPECT_TRUE (pixelNear (image, 20, 12, body, 0));
        EXPECT_TRUE (pixelNear (image, 50, 0, mix (backdrop, body, 0.5f), 3)); // half-pixel edge, no outline
        EXPECT_TRUE (pixelNear (image, 95, 18, arrow, 0));
        EXPECT_TRUE (pixelNear (image, 92, 20, arrow, 0));
        EXPECT_TRUE (pixelNear (image, 96, 13, body, 0));    // above the arrow's tip
        EXPECT_TRUE (pixelNear (image, 91, 17, body, 0));    // across its long side
        EXPECT_TRUE (pixelNear (image, 97, 18, body, 0));    // right of it
        EXPECT_TRUE (pixelNear (image, 96, 21, body, 3));    // beyond the rounded corner
        EXPECT_TRUE (pixelNear (image, 0, 0, backdrop, 40)); // rounded body corner
    }
}

TEST_F (LookAndFeelControls, fills_the_popup_menu_background_flat_without_border)
{
    const auto image = paintImage (
        60, 40, [&] (Graphics& g) { lnf.drawPopupMenuBackground (g, 60, 40); }, backdrop);

    EXPECT_EQ (boundsWhere (image, [] (Colour c) { return c != Colour (0xff0e222c); }), juce::Rectangle<int>());
}

//==============================================================================
TEST_F (LookAndFeelControls, draws_the_linear_track_across_or_along_by_the_sliders_own_orientation)
{
    // Thumb radius 9 here: a track 2.25 thick through the middle of the area
    // (20, 10, 60, 80), reaching 1.125 beyond its ends.
    struct Case
    {
        juce::Slider::SliderStyle sliderStyle, styleArgument;
        bool horizontal;
    };

    using S = juce::Slider;
    const Case cases[] {
        { S::LinearHorizontal, S::LinearHorizontal, true },
        { S::LinearVertical, S::LinearVertical, false },
        { S::LinearVertical, S::LinearHorizontal, false },
        { S::TwoValueHorizontal, S::LinearVertical, true },
    };

    const Colour track (0xff00ff00);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.sliderStyle);
        juce::Slider slider (c.sliderStyle, S::NoTextBox);
        slider.setLookAndFeel (&lnf);
        slider.setSize (100, 100);
        slider.setColour (S::trackColourId, track);

        const auto image = paintImage (
            100, 100, [&] (Graphics& g) { lnf.drawLinearSliderBackground (g, 20, 10, 60, 80, 50.0f, 20.0f, 80.0f, c.styleArgument, slider); },
            backdrop);

        const auto drawn = boundsWhere (image, [] (Colour p) { return p != backdrop; });
        EXPECT_TRUE (pixelNear (image, 50, 50, track, 0));

        const auto along = c.horizontal ? drawn.getWidth() : drawn.getHeight();
        const auto across = c.horizontal ? drawn.getHeight() : drawn.getWidth();
        EXPECT_NEAR (drawn.getCentreX(), 50, 1);
        EXPECT_NEAR (drawn.getCentreY(), 50, 1);
        EXPECT_GE (along, (c.horizontal ? 60 : 80) + 1);
        EXPECT_LE (along, (c.horizontal ? 60 : 80) + 4);
        EXPECT_LE (across, 4);

        slider.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeelControls, draws_linear_knobs_and_pointers_by_style)
{
    // Area (0, 0, 200, 40), thumb radius 9: knobs 16 across. Value 100, range
    // 40 to 160.
    struct Case
    {
        juce::Slider::SliderStyle style;
        std::vector<juce::Point<int>> drawn, empty;
    };

    using S = juce::Slider;
    const Case cases[] {
        { S::LinearHorizontal, { { 100, 20 } }, { { 40, 12 }, { 160, 28 }, { 100, 2 } } },
        { S::ThreeValueHorizontal, { { 100, 20 }, { 40, 12 }, { 160, 28 } }, { { 40, 30 }, { 160, 8 } } },
        { S::TwoValueHorizontal, { { 40, 12 }, { 160, 28 } }, { { 100, 20 }, { 40, 30 }, { 160, 8 } } },
        { S::Rotary, {}, { { 100, 20 }, { 40, 12 }, { 160, 28 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.style);
        juce::Slider slider (c.style, S::NoTextBox);
        slider.setLookAndFeel (&lnf);
        slider.setSize (200, 40);

        const auto image = paintImage (
            200, 40, [&] (Graphics& g) { lnf.drawLinearSliderThumb (g, 0, 0, 200, 40, 100.0f, 40.0f, 160.0f, c.style, slider); },
            backdrop);

        for (const auto p : c.drawn)
            EXPECT_FALSE (pixelNear (image, p.x, p.y, backdrop, 0));

        for (const auto p : c.empty)
            EXPECT_TRUE (pixelNear (image, p.x, p.y, backdrop, 0));

        slider.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeelControls, draws_a_linear_slider_as_its_track_and_then_its_knob)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lnf);
    slider.setSize (200, 40);

    const auto both = paintImage (
        200, 40, [&] (Graphics& g) { lnf.drawLinearSlider (g, 0, 0, 200, 40, 100.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider); },
        backdrop);
    const auto parts = paintImage (
        200, 40, [&] (Graphics& g) {
            lnf.drawLinearSliderBackground (g, 0, 0, 200, 40, 100.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
            lnf.drawLinearSliderThumb (g, 0, 0, 200, 40, 100.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
        },
        backdrop);

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (both.getPixelAt (x, y), parts.getPixelAt (x, y)) << x << ", " << y;

    EXPECT_TRUE (pixelNear (both, 20, 20, Colour (0xffcfcfcf), 0)); // the track, in the table's colour
    slider.setLookAndFeel (nullptr);
}

//==============================================================================
TEST_F (LookAndFeelControls, caps_the_rotary_ring_with_dots_on_the_ring_also_right_of_a_text_box)
{
    // Area (60, 0, 100, 100) right of a text box: centre (110, 50), ring radius
    // 46, cap dots 10.1 across on the circle of radius 40.9.
    struct Case
    {
        const char* name;
        bool enabled;
        Colour ownFill;
        juce::uint32 value, track;
    };

    const Case cases[] {
        { "enabled, colour made opaque", true, Colour (0x80ff0000), 0xffff0000, 0xff0e222c },
        { "disabled", false, Colour (0xffff0000), 0xff445b65, 0xff16323f },
    };

    const float start = -2.4f, end = 2.4f, value = 0.5f; // thumb at twelve o'clock
    const auto onRing = [] (float angle) {
        const auto r = 0.89f * 46.0f;
        return juce::Point<int> ((int) (110.0f + r * std::sin (angle)), (int) (50.0f - r * std::cos (angle)));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxLeft);
        slider.setLookAndFeel (&lnf);
        slider.setBounds (0, 0, 160, 100);
        slider.setEnabled (c.enabled);
        slider.setColour (juce::Slider::rotarySliderFillColourId, c.ownFill);

        const auto image = paintImage (
            160, 100, [&] (Graphics& g) { lnf.drawRotarySlider (g, 60, 0, 100, 100, value, start, end, slider); },
            backdrop);

        const auto expectAt = [&] (float angle, juce::uint32 colour, const char* where) {
            const auto p = onRing (angle);
            EXPECT_TRUE (pixelNear (image, p.x, p.y, Colour (colour), 0)) << where;
        };

        // 0.08 rad along the middle circle is 3.3 pixels: inside a dot, off the ring's piece.
        expectAt (start - 0.08f, c.value, "dot before the start");
        expectAt (start + 0.3f, c.value, "value ring");
        expectAt (0.08f, c.value, "thumb dot past the value");
        expectAt (0.3f, c.track, "track ring");
        expectAt (end + 0.08f, c.track, "dot past the end");
        expectAt (juce::MathConstants<float>::pi, backdrop.getARGB(), "gap at the bottom");
        EXPECT_TRUE (pixelNear (image, 110, 50, backdrop, 0)); // hollow middle
        EXPECT_TRUE (pixelNear (image, 30, 50, backdrop, 0));  // nothing over the text box

        slider.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST_F (LookAndFeelControls, draws_top_rounded_tabs_with_horizontal_text_on_every_side_of_the_bar)
{
    using Bar = juce::TabbedButtonBar;

    for (const auto orientation : { Bar::TabsAtTop, Bar::TabsAtLeft, Bar::TabsAtRight, Bar::TabsAtBottom })
    {
        SCOPED_TRACE ((int) orientation);
        Bar bar (orientation);
        bar.setLookAndFeel (&lnf);
        bar.addTab ("Help", Colour (0xff808080), -1);
        bar.addTab ("Log", Colour (0xff808080), -1);
        bar.setCurrentTabIndex (0, false);
        bar.setBounds (0, 0, 300, 300);

        for (int index : { 0, 1 })
        {
            // Tabs 40 high on every side (a 15-pixel font), so that the text fits
            // across a vertical bar's tab and shows its direction.
            auto& tab = *bar.getTabButton (index);
            tab.setSize (120, 40);
            const auto isFront = index == 0;
            const auto area = tab.getActiveArea();
            const auto image = paintImage (
                tab.getWidth(), tab.getHeight(), [&] (Graphics& g) { lnf.drawTabButton (tab, g, false, false); },
                backdrop);

            const Colour fill (isFront ? 0xff16323f : 0xff0e222c), outline (0xff16323f);
            const Colour text (isFront ? 0xffcfcfcf : 0xff35454d);

            // Corner 6: the top corners curve away from the area's corner
            // pixels, the bottom ones stay square.
            EXPECT_TRUE (pixelNear (image, area.getX(), area.getY(), backdrop, 30));
            EXPECT_TRUE (pixelNear (image, area.getRight() - 1, area.getY(), backdrop, 30));
            EXPECT_TRUE (pixelNear (image, area.getX(), area.getBottom() - 1, outline, 1));
            EXPECT_TRUE (pixelNear (image, area.getRight() - 1, area.getBottom() - 1, outline, 1));
            EXPECT_TRUE (pixelNear (image, area.getX() + 3, area.getY() + 8, fill, 0));

            const auto letters = boundsWhere (image, [&] (Colour p) { return colourNear (p, text, 24); });
            ASSERT_FALSE (letters.isEmpty());
            EXPECT_GT (letters.getWidth(), letters.getHeight()); // unrotated
            EXPECT_TRUE (tab.getTextArea().contains (letters));
        }

        bar.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeelControls, draws_nothing_behind_the_front_tab)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    const auto image = paintImage (
        100, 30, [&] (Graphics& g) { lnf.drawTabAreaBehindFrontButton (bar, g, 100, 30); },
        backdrop);

    EXPECT_EQ (boundsWhere (image, [] (Colour c) { return c != backdrop; }), juce::Rectangle<int>());
}
