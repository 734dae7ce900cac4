// The look and feel of the updater's own windows: colour table, text buttons,
// labels, the progress bar and the document-window title bar, painted into
// images without a display, in fwtests.

#include "LookAndFeelPixels.h"

#include "lookandfeel/ov_LookAndFeel.h"

#include <gtest/gtest.h>

using namespace lnf_testing;
using juce::Colour;
using juce::Graphics;

namespace
{
    // The three colours that the progress bar tests expect. stripeBlue is 85% of the blue over
    // black, channel by channel: red 42 becomes about 36, green 101 about 86, blue 123 about 105.
    const Colour black (0xff000000);
    const Colour progressBlue (0xff2a657b);
    const Colour stripeBlue = black.interpolatedWith (progressBlue, 0.85f);

    // Base of all the fixtures here. The tests call the drawing methods of lnf directly on a
    // Graphics over an image, so no component has to be shown or to paint itself. Members of the
    // derived fixtures are built after these two and destroyed before them.
    struct LookAndFeel : ::testing::Test
    {
        // Comes first because JUCE's GUI runtime has to be up before a look and feel or a
        // component is made, and has to stay up until the last of them is gone.
        juce::ScopedJuceInitialiser_GUI juce;
        ov_LookAndFeel lnf; // declared before the components, so it outlives them
    };

    //==============================================================================
    struct LookAndFeelProgressBar : LookAndFeel
    {
        // The bar keeps a reference to this number, so it must be declared before the bar. The
        // tests leave it at 0: the progress to draw goes to drawProgressBar as an argument.
        double value = 0.0;
        juce::ProgressBar bar { value };

        // Paints the bar over the whole of a transparent image. The bar component itself never
        // gets a size; the width and height handed over here are the ones that count.
        juce::Image paintBar (double progress, int width = 100, int height = 10, const juce::String& text = {})
        {
            return paintImage (width, height, [&] (Graphics& g) { lnf.drawProgressBar (g, bar, width, height, progress, text); });
        }

        // Replaces the clock of lnf with a fixed time and then paints with progress -1, which lies
        // outside 0 to 1 and so selects the stripes. The fixed time stays in force for later
        // paints in the same test.
        juce::Image paintStripesAt (juce::uint32 milliseconds)
        {
            lnf.setMillisecondCounter ([milliseconds] { return milliseconds; });
            return paintBar (-1.0);
        }
    };

    // Equal within one step per channel (edge pixels may round differently),
    // a's pixels taken `shift` columns further right.
    bool sameImages (const juce::Image& a, const juce::Image& b, int shift = 0)
    {
        // The loop bounds come from a alone, so both images should have the same size. With a
        // shift, only the columns that overlap are compared: for 100 columns and a shift of 1, a's
        // columns 1 to 99 against b's 0 to 98.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x + shift < a.getWidth(); ++x)
                if (! colourNear (a.getPixelAt (x + shift, y), b.getPixelAt (x, y), 1))
                    return false;

        return true;
    }
} // namespace

//==============================================================================
TEST_F (LookAndFeel, sets_its_colour_table_and_keeps_the_v3_defaults_of_every_other_id)
{
    using namespace juce;

    // The expected values are written out in full as ARGB, so a change to a colour of the look and
    // feel must be made here as well. The zero alpha of the focused outline means that it is not
    // visible.
    const std::vector<std::pair<int, uint32>> table {
        { Slider::thumbColourId, 0xffffffff },
        { Slider::trackColourId, 0xffcfcfcf },
        { Slider::textBoxOutlineColourId, 0xff808080 },
        { Slider::rotarySliderFillColourId, 0xffcfcfcf },
        { ComboBox::backgroundColourId, 0xffcfcfcf },
        { ComboBox::outlineColourId, 0xff999999 },
        { ComboBox::textColourId, 0xffcfcfcf },
        { ComboBox::arrowColourId, 0xffcfcfcf },
        { HyperlinkButton::textColourId, 0xffb2b2b2 },
        { PopupMenu::backgroundColourId, 0xff0e222c },
        { PopupMenu::textColourId, 0xffcfcfcf },
        { PopupMenu::highlightedBackgroundColourId, 0xff445b65 },
        { TextEditor::backgroundColourId, 0xff999999 },
        { TextEditor::textColourId, 0xff333333 },
        { TextEditor::outlineColourId, 0xff999999 },
        { TextEditor::focusedOutlineColourId, 0x00000000 },
        { TextEditor::highlightColourId, 0xffcfcfcf },
        { TextEditor::highlightedTextColourId, 0xff16323f },
        { DrawableButton::textColourOnId, 0xffffffff },
        { DrawableButton::textColourId, 0xff000000 },
        { TextButton::buttonColourId, 0xff00ffff },
        { TextButton::textColourOffId, 0xff00ffff },
        { TextButton::textColourOnId, 0xff00ffff },
        { AlertWindow::backgroundColourId, 0xff595c5d },
        { AlertWindow::textColourId, 0xffcfcfcf },
        { Label::textColourId, 0xffcfcfcf },
        { Label::textWhenEditingColourId, 0xffcfcfcf },
        { Label::backgroundWhenEditingColourId, 0xff16323f },
        { ProgressBar::backgroundColourId, 0xffcfcfcf },
        { ProgressBar::foregroundColourId, 0xffcfcfcf },
        { ScrollBar::thumbColourId, 0xff16323f },
        { ListBox::backgroundColourId, 0xff0e222c },
    };

    // Both sides are compared as hex text, so that a failure prints two readable ARGB values.
    // EXPECT rather than ASSERT lets one run report all the colours that differ.
    for (const auto& [id, argb] : table)
        EXPECT_EQ (hex (lnf.findColour (id)), hex (Colour (argb))) << "colour id 0x" << String::toHexString (id);

    // A plain V3 look supplies the expected values for ids that the table leaves out, so they need
    // not be written down here.
    const LookAndFeel_V3 v3;

    // These ids are a sample. Each belongs to a different class's enum or may do so, and the casts
    // to int give the braced list a single element type.
    for (const auto id : { (int) ResizableWindow::backgroundColourId, (int) Label::backgroundColourId,
                           (int) Label::outlineColourId, (int) TextButton::buttonOnColourId,
                           (int) ScrollBar::trackColourId, (int) DocumentWindow::textColourId })
        EXPECT_EQ (hex (lnf.findColour (id)), hex (v3.findColour (id))) << "colour id 0x" << String::toHexString (id);
}

//==============================================================================
TEST_F (LookAndFeelProgressBar, fills_the_share_done_in_blue_over_black_from_0_to_1_inclusive)
{
    // Both ends belong to the plain filled bar: 0 gives a wholly black one and 1 a wholly blue
    // one, neither of them striped.
    for (const double progress : { 0.0, 0.25, 0.5, 1.0 })
    {
        SCOPED_TRACE (progress);
        const auto image = paintBar (progress);
        // All four shares give whole pixels of the 100: for 0.25 columns 0 to 24 are blue and 25
        // to 99 black. No column is partly covered, which is why the check below can use a
        // tolerance of 0.
        const auto filled = (int) (progress * 100.0);

        for (int y : { 0, 5, 9 })
            for (int x = 0; x < 100; ++x)
                ASSERT_TRUE (pixelNear (image, x, y, x < filled ? progressBlue : black, 0));
    }
}

TEST_F (LookAndFeelProgressBar, draws_diagonal_stripes_at_085_over_black_below_0_and_above_1)
{
    // At time 0 a stripe spans x 0..10 at the top and -10..0 at the bottom,
    // the next one 20..30 and 10..20.
    lnf.setMillisecondCounter ([] { return 0u; });

    // The last value is only just above 1, so it catches a comparison that rounds or clamps the
    // progress before choosing between fill and stripes.
    for (const double progress : { -1.0, 1.5, 1.0000001 })
    {
        SCOPED_TRACE (progress);
        const auto image = paintBar (progress, 100, 10);

        // The stripes lean left by one pixel for each row down, and pixels are judged at their
        // centres. In the top row, at 0.5, they span -0.5 to 9.5 and 19.5 to 29.5, so x 5 and 25
        // are covered and 15 is not.
        EXPECT_TRUE (pixelNear (image, 5, 0, stripeBlue));
        EXPECT_TRUE (pixelNear (image, 15, 0, black));
        EXPECT_TRUE (pixelNear (image, 25, 0, stripeBlue));
        // In row 5 the centre is at 5.5, which puts a stripe at 14.5 to 24.5: x 9 falls in the gap
        // before it and 19 inside it.
        EXPECT_TRUE (pixelNear (image, 9, 5, black));
        EXPECT_TRUE (pixelNear (image, 19, 5, stripeBlue));
        // In row 9 a stripe spans 90.5 to 100.5.
        EXPECT_TRUE (pixelNear (image, 99, 9, stripeBlue)); // stripes reach the right end
    }
}

TEST_F (LookAndFeelProgressBar, moves_its_stripes_one_pixel_left_every_15_ms_and_repeats_every_twice_the_height)
{
    // 105 / 15 is step 7, the start of a step, so 119 is the last millisecond that still shows the
    // same frame and 120 begins step 8.
    const auto start = paintStripesAt (105);

    EXPECT_TRUE (sameImages (start, paintStripesAt (119)));    // same 15 ms step
    // The shift applies to the first image: column x + 1 of the earlier frame has to equal column
    // x of the later one, which is a move to the left.
    EXPECT_TRUE (sameImages (start, paintStripesAt (120), 1)); // one pixel further left
    // Shows that the comparison is sharp enough to notice a move of one pixel; without this, the
    // equalities around it would prove little.
    EXPECT_FALSE (sameImages (start, paintStripesAt (120)));
    // 105 + 300 is 405 ms, step 27, which is 7 again modulo 20.
    EXPECT_TRUE (sameImages (start, paintStripesAt (105 + 20 * 15))); // period: 2 x height = 20 pixels

    // The counter wraps around in unsigned 32-bit arithmetic: 0xffffffff / 15
    // leaves 13 modulo 20, the same frame as 13 steps from 0.
    EXPECT_TRUE (sameImages (paintStripesAt (0xffffffffu), paintStripesAt (13 * 15)));
}

TEST_F (LookAndFeelProgressBar, a_bar_of_height_zero_draws_only_its_background)
{
    // The image is 10 pixels high although the bar is said to have none. The stripes' period of
    // twice the height would be 0 here, so this input must not reach a division or a loop that
    // steps by it.
    const auto image = paintImage (100, 10, [&] (Graphics& g) { lnf.drawProgressBar (g, bar, 100, 0, -1.0, {}); });

    // The image starts out transparent, and transparent black is not equal to opaque black. An
    // empty result therefore also shows that the background covers the whole image and not just
    // the bar's zero height.
    EXPECT_EQ (boundsWhere (image, [] (Colour c) { return c != black; }), juce::Rectangle<int>());
}

TEST_F (LookAndFeelProgressBar, draws_a_text_centred_on_one_line_in_light_grey_and_nothing_for_an_empty_one)
{
    // A pixel counts as text when it differs by more than 8 in some channel from both bar colours.
    // Both are needed because at 0.5 the edge between blue and black, at x 100, runs behind the
    // middle of the text.
    const auto isText = [] (Colour c) { return ! colourNear (c, black, 8) && ! colourNear (c, progressBlue, 8); };

    const auto withoutText = paintBar (0.5, 200, 20);
    // Checks the predicate as well as the empty text: were the bar's own pixels taken for text,
    // the bounds measured below would mean nothing.
    EXPECT_EQ (boundsWhere (withoutText, isText), juce::Rectangle<int>());

    const auto withText = paintBar (0.5, 200, 20, "Erasing 50%");
    const auto text = boundsWhere (withText, isText);

    ASSERT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreX(), 100, 2);
    EXPECT_NEAR (text.getCentreY(), 10, 2);
    EXPECT_LE (text.getHeight(), 13); // one line of a 12-pixel font
    // Edge pixels of the letters are blends, so the exact colour shows only where a letter covers
    // a pixel completely; one such pixel is enough.
    EXPECT_FALSE (boundsWhere (withText, [] (Colour c) { return c == Colour (0xffe2e2e2); }).isEmpty());
}

//==============================================================================
TEST_F (LookAndFeel, paints_text_button_backgrounds_by_kind_and_state)
{
    struct Case
    {
        const char* name;
        bool togglesOnClick, toggleOn, enabled, highlighted, down;
        juce::uint32 fill, outline;
        // A line centred half a pixel inside the edge reaches 0.5 + 1.2 / 2 = 1.1 pixels in and so
        // covers 0.1 of the second pixel; at 1.7 it reaches 1.35 and covers 0.35.
        float innerEdgeShare; // of the outline in the pixel inside the edge: 0.1 for 1.2, 0.35 for 1.7
    };

    // Only the mouse being over the button thickens the outline; being pressed does not. The
    // toggle state changes the fill only when clicks toggle the button, and a disabled button
    // keeps its background unchanged.
    const Case cases[] {
        { "ordinary at rest", false, false, true, false, false, 0xff16323f, 0xff2a657b, 0.1f },
        { "ordinary under the mouse", false, false, true, true, false, 0xff16323f, 0xff2a657b, 0.35f },
        { "ordinary pressed", false, false, true, true, true, 0xff16323f, 0xff2a657b, 0.35f },
        { "ordinary pressed, mouse gone", false, false, true, false, true, 0xff16323f, 0xff2a657b, 0.1f },
        { "ordinary disabled", false, false, false, false, false, 0xff16323f, 0xff2a657b, 0.1f },
        { "ordinary with toggle state on", false, true, true, false, false, 0xff16323f, 0xff2a657b, 0.1f },
        { "toggling, off", true, false, true, false, false, 0xff595c5d, 0xff999999, 0.1f },
        { "toggling, off, under the mouse", true, false, true, true, false, 0xff595c5d, 0xff999999, 0.35f },
        { "toggling, on", true, true, true, false, false, 0xff999999, 0xff999999, 0.1f },
        { "toggling, off, disabled", true, false, false, false, false, 0xff595c5d, 0xff999999, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TextButton button ("update");
        button.setSize (40, 20);
        button.setClickingTogglesState (c.togglesOnClick);
        button.setToggleState (c.toggleOn, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        // Red is passed as the background colour to show that the argument is ignored: if it were
        // used, the pixel in the middle would give it away.
        const auto image = paintImage (
            40, 20, [&] (Graphics& g) { lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down); },
            black);

        const Colour fill (c.fill), outline (c.outline);
        EXPECT_TRUE (pixelNear (image, 20, 10, fill, 1));
        EXPECT_TRUE (pixelNear (image, 0, 10, outline, 3));
        EXPECT_TRUE (pixelNear (image, 39, 10, outline, 3));
        EXPECT_TRUE (pixelNear (image, 20, 0, outline, 3));
        // The tolerance of 3 still tells the two outline widths apart: with an ordinary button's
        // colours the green channel is about 55 at a share of 0.1 and about 68 at 0.35.
        EXPECT_TRUE (pixelNear (image, 1, 10, mix (fill, outline, c.innerEdgeShare), 3));
        EXPECT_TRUE (pixelNear (image, 38, 10, mix (fill, outline, c.innerEdgeShare), 3));
    }
}

TEST_F (LookAndFeel, keeps_text_button_corners_square_on_connected_edges)
{
    using B = juce::Button;

    struct Case
    {
        int connectedEdges;
        bool topLeft, topRight, bottomLeft, bottomRight; // square
    };

    // A corner is square as soon as one of the two edges that meet in it is connected. Left alone
    // squares both left corners; left and right together square all four.
    const Case cases[] {
        { 0, false, false, false, false },
        { B::ConnectedOnLeft, true, false, true, false },
        { B::ConnectedOnRight, false, true, false, true },
        { B::ConnectedOnTop, true, true, false, false },
        { B::ConnectedOnBottom, false, false, true, true },
        { B::ConnectedOnLeft | B::ConnectedOnRight, true, true, true, true },
    };

    const Colour outline (0xff2a657b);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.connectedEdges);
        juce::TextButton button ("update");
        button.setSize (40, 20);
        button.setConnectedEdges (c.connectedEdges);

        const auto image = paintImage (
            40, 20, [&] (Graphics& g) { lnf.drawButtonBackground (g, button, {}, false, false); },
            black);

        // A square corner's mitred outline covers the corner pixel, a curved one
        // (corner size 2.85) passes it by.
        const auto corner = [&] (int x, int y, bool square) { return pixelNear (image, x, y, square ? outline : black, square ? 1 : 12); };

        // The tolerance of 12 for a curved corner allows a trace of smoothing over the black
        // backdrop, and is still far from the outline's green of 101 and blue of 123.
        EXPECT_TRUE (corner (0, 0, c.topLeft));
        EXPECT_TRUE (corner (39, 0, c.topRight));
        EXPECT_TRUE (corner (0, 19, c.bottomLeft));
        EXPECT_TRUE (corner (39, 19, c.bottomRight));
    }
}

TEST_F (LookAndFeel, a_button_one_pixel_wide_or_high_gets_no_background)
{
    // One size for each dimension that is too small, and one with both at zero.
    for (const auto& [w, h] : { std::pair { 1, 20 }, std::pair { 20, 1 }, std::pair { 0, 0 } })
    {
        juce::TextButton button ("update");
        button.setSize (w, h);

        // The image is larger than the button and is not clipped to it, so a stray outline drawn
        // for a tiny or negative inner area would show up outside the button too.
        const auto image = paintImage (20, 20, [&] (Graphics& g) { lnf.drawButtonBackground (g, button, {}, true, false); });

        EXPECT_EQ (boundsWhere (image, [] (Colour c) { return ! c.isTransparent(); }), juce::Rectangle<int>())
            << w << " x " << h;
    }
}

TEST_F (LookAndFeel, colours_text_button_text_by_kind_and_state)
{
    struct Case
    {
        const char* name;
        bool togglesOnClick, toggleOn, enabled, ownColours;
        juce::uint32 text;
    };

    // An ordinary button keeps the light grey text even when it has colours of its own; only a
    // toggling one takes its off or on colour. Being disabled halves the alpha, 255 to 127 or
    // 0x7f, and leaves the colour alone.
    const Case cases[] {
        { "ordinary", false, false, true, false, 0xffcfcfcf },
        { "ordinary with its own colours", false, false, true, true, 0xffcfcfcf },
        { "ordinary disabled, at half strength", false, false, false, true, 0x7fcfcfcf },
        { "toggling, off", true, false, true, false, 0xff00ffff },
        { "toggling, on", true, true, true, false, 0xff00ffff },
        { "toggling, off, disabled", true, false, false, false, 0x7f00ffff },
        { "toggling with its own colours, off", true, false, true, true, 0xffff0000 },
        { "toggling with its own colours, on", true, true, true, true, 0xff00ff00 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TextButton button ("Update");
        // The button looks up colours that it does not set itself through its look and feel.
        // Without this it would ask JUCE's default one and not find the values of the table in
        // lnf.
        button.setLookAndFeel (&lnf);
        button.setSize (80, 24);
        button.setClickingTogglesState (c.togglesOnClick);
        button.setToggleState (c.toggleOn, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        if (c.ownColours)
        {
            // Red and green differ from each other, whereas the table has one and the same value
            // for off and on. Only these cases can show that the right one of the two ids is read.
            button.setColour (juce::TextButton::textColourOffId, juce::Colours::red);
            button.setColour (juce::TextButton::textColourOnId, Colour (0xff00ff00));
        }

        // The backdrop has to stay transparent, since strongestPixel goes by alpha: it finds a
        // fully covered pixel of a letter, whose alpha is then the opacity of the text.
        const auto image = paintImage (80, 24, [&] (Graphics& g) { lnf.drawButtonText (g, button, false, false); });

        EXPECT_TRUE (colourNear (strongestPixel (image), Colour (c.text), 2));
        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST_F (LookAndFeel, draws_labels_enabled_disabled_and_being_edited)
{
    struct Case
    {
        const char* name;
        bool enabled, edited;
        juce::uint8 alpha; // of text and outline; 0: no text
    };

    // 0.248 of 255 is 63.24, hence 63. The 0 of the edited case stands for the text alone; its
    // outline is expected at full strength.
    const Case cases[] {
        { "enabled", true, false, 255 },
        { "disabled, at 0.248", false, false, 63 },
        { "being edited: background and outline only", true, true, 0 },
    };

    const Colour outline (0xffff0000), editingBackground (0xff16323f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Label label ("status", "Device: Not found");
        label.setLookAndFeel (&lnf);
        label.setSize (160, 24);
        label.setColour (juce::Label::outlineColourId, outline);
        label.setEnabled (c.enabled);

        if (c.edited)
        {
            label.setColour (juce::Label::backgroundColourId, editingBackground);
            // The editor is a child component and drawLabel is called directly, so the editor does
            // not get into the image. What is tested is that the label leaves its own text out
            // while one is open.
            label.showEditor(); // off screen: JUCE logs that the editor cannot take the focus
            ASSERT_TRUE (label.isBeingEdited());
        }

        const auto image = paintImage (160, 24, [&] (Graphics& g) { lnf.drawLabel (g, label); });
        // Cuts off the outline, one pixel on each side. Otherwise strongestPixel could return the
        // red of the outline, which is as opaque as the text.
        const auto inside = image.getClippedImage ({ 1, 1, 158, 22 });

        EXPECT_TRUE (pixelNear (image, 0, 12, outline.withAlpha (c.edited ? (juce::uint8) 255 : c.alpha), 1));
        EXPECT_TRUE (pixelNear (image, 80, 23, outline.withAlpha (c.edited ? (juce::uint8) 255 : c.alpha), 1));

        if (c.edited)
            EXPECT_EQ (boundsWhere (inside, [&] (Colour p) { return p != editingBackground; }), juce::Rectangle<int>());
        else
            EXPECT_TRUE (colourNear (strongestPixel (inside), Colour (0xffcfcfcf).withAlpha (c.alpha), 1));

        // Discards what is in the editor, and does nothing for the labels on which none was
        // opened.
        label.hideEditor (true);
        label.setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
    struct LookAndFeelTitleBar : LookAndFeel
    {
        // The last argument keeps the window off the desktop, so the tests need no display and the
        // title bar is drawn in its inactive state.
        juce::DocumentWindow window { "Firmware Updater", Colour (0xff0e222c), juce::DocumentWindow::closeButton, false };

        juce::Image paintTitle (int titleSpaceX, int titleSpaceW, bool onLeft, const juce::Image* icon = nullptr)
        {
            // The size of the bar is fixed at 300 x 26, whatever the size of the window; the
            // expected positions below, such as the centre at 150, 13, follow from it.
            return paintImage (300, 26, [&] (Graphics& g) { lnf.drawDocumentWindowTitleBar (window, g, 300, 26, titleSpaceX, titleSpaceW, icon, onLeft); });
        }

        static juce::Rectangle<int> textBounds (const juce::Image& image)
        {
            // Whatever differs from the grey of the bar by more than 10 in some channel counts, so
            // an icon is included too. Tests that draw one cut it off first.
            return boundsWhere (image, [] (Colour c) { return ! colourNear (c, Colour (0xff595c5d), 10); });
        }
    };
} // namespace

TEST_F (LookAndFeelTitleBar, fills_grey_whatever_the_window_colour_and_draws_the_name_in_its_contrasting_colour)
{
    ASSERT_FALSE (window.isActiveWindow()); // off the desktop a window is never active

    // One dark and one white background, for which the contrasting text colour has to turn out
    // light and dark in turn, while the bar stays the same grey.
    for (const auto background : { Colour (0xff0e222c), Colour (0xffffffff) })
    {
        SCOPED_TRACE (hex (background));
        window.setBackgroundColour (background);
        const auto image = paintTitle (0, 270, false);

        EXPECT_TRUE (pixelNear (image, 1, 1, Colour (0xff595c5d), 0));
        EXPECT_TRUE (pixelNear (image, 299, 25, Colour (0xff595c5d), 0));

        const auto inactiveText = background.contrasting (0.4f);
        EXPECT_FALSE (boundsWhere (image, [&] (Colour c) { return colourNear (c, inactiveText, 1); }).isEmpty());
    }

    // A text colour set on the window takes precedence over the contrasting one, which the white
    // background left by the loop would otherwise supply.
    window.setColour (juce::DocumentWindow::textColourId, Colour (0xffffff00));
    const auto image = paintTitle (0, 270, false);
    EXPECT_TRUE (colourNear (image.getPixelAt (1, 1), Colour (0xff595c5d), 0));
    EXPECT_FALSE (boundsWhere (image, [] (Colour c) { return colourNear (c, Colour (0xffffff00), 1); }).isEmpty());
}

TEST_F (LookAndFeelTitleBar, centres_the_name_or_puts_it_at_the_left_of_the_title_space)
{
    const auto centred = textBounds (paintTitle (0, 270, false));
    // The name is centred in the whole bar of 300 pixels and not in the title space: the middle of
    // 0 to 270 would be 135, well outside the tolerance.
    EXPECT_NEAR (centred.getCentreX(), 150, 3);
    EXPECT_NEAR (centred.getCentreY(), 13, 3);

    const auto left = textBounds (paintTitle (30, 200, true));
    EXPECT_GE (left.getX(), 30);
    EXPECT_LE (left.getX(), 33);

    // A title space that ends left of the centred position pulls the name in.
    const auto pulled = textBounds (paintTitle (0, 200, false));
    // The space ends at 200. The name moves left only as far as it must, so its right edge ends up
    // close to that limit.
    EXPECT_LE (pulled.getRight(), 200);
    EXPECT_GE (pulled.getRight(), 195);
}

TEST_F (LookAndFeelTitleBar, ends_a_name_wider_than_the_title_space_in_an_ellipsis)
{
    // Wide letters without a space, far more than fit into the 120 pixels from 10 to 130.
    window.setName ("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    const auto image = paintTitle (10, 120, false);
    const auto text = textBounds (image);

    EXPECT_GE (text.getX(), 10);
    EXPECT_LE (text.getRight(), 130);
    EXPECT_GE (text.getHeight(), 10); // the letters

    // The last columns hold only the dots: low, on the base line.
    const auto tail = textBounds (image.getClippedImage ({ text.getRight() - 6, 0, 6, 26 }));
    // A whole letter in these columns would be about as high as the text measured above, so a
    // height of 4 at most rules one out.
    EXPECT_LE (tail.getHeight(), 4);
    EXPECT_GE (tail.getY(), text.getBottom() - 5);
}

TEST_F (LookAndFeelTitleBar, draws_the_icon_before_the_name_at_06_opacity_when_inactive)
{
    // Icon height: the font's (16 of 16.9); width 16 + 4 of space, centred
    // with the name as one block.
    juce::Image icon (juce::Image::RGB, 32, 32, false);
    // Pure red stands out from the grey bar and from the name, so that the icon's pixels can be
    // found by colour.
    icon.clear (icon.getBounds(), juce::Colours::red);

    const auto image = paintTitle (0, 270, false, &icon);
    // At 0.6 over the grey, red is about 189 and green about 37, far more than 40 apart, while in
    // the grey itself red is below green.
    const auto iconPixels = boundsWhere (image, [] (Colour c) { return c.getRed() > c.getGreen() + 40; });
    const auto withoutIcon = textBounds (paintTitle (0, 270, false));

    // 26 - 16 leaves 10 pixels, 5 above the icon and 5 below; the 32-pixel image is scaled down to
    // 16.
    EXPECT_EQ (iconPixels.getY(), 5);
    EXPECT_EQ (iconPixels.getHeight(), 16);
    EXPECT_EQ (iconPixels.getWidth(), 16);
    EXPECT_TRUE (pixelNear (image, iconPixels.getCentreX(), iconPixels.getCentreY(), mix (Colour (0xff595c5d), juce::Colours::red, 0.6f), 2));

    // The block is centred: the name moves right by half the icon's 20 pixels.
    const auto name = textBounds (image.getClippedImage ({ iconPixels.getRight(), 0, 300 - iconPixels.getRight(), 26 }));
    // The name's x counts from the cut at the icon's right edge, which is added back before
    // comparing. The block is 20 pixels wider and so starts 10 further left, and the name begins
    // 20 after that start: 10 to the right in all.
    EXPECT_NEAR (name.getX() + iconPixels.getRight(), withoutIcon.getX() + 10, 2);
}
