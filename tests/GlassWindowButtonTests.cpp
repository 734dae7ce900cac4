// The title-bar buttons the look and feel gives a window that draws its own
// title bar, painted into images without a display, in fwtests.

#include "LookAndFeelPixels.h"

#include "lookandfeel/ov_LookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

using namespace lnf_testing;
using juce::Colour;
using juce::DocumentWindow;
using juce::Graphics;
using GlassWindowButton = ov_LookAndFeel::GlassWindowButton;

namespace
{
    struct GlassButton : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ov_LookAndFeel lnf;

        std::unique_ptr<GlassWindowButton> create (int buttonType, int width, int height)
        {
            std::unique_ptr<juce::Button> button (lnf.createDocumentWindowButton (buttonType));
            auto* glass = dynamic_cast<GlassWindowButton*> (button.get());

            if (glass == nullptr)
                return {};

            button.release();
            glass->setSize (width, height);
            return std::unique_ptr<GlassWindowButton> (glass);
        }

        static juce::Image paint (GlassWindowButton& button, bool highlighted = false, bool down = false)
        {
            return paintImage (button.getWidth(), button.getHeight(), [&] (Graphics& g) { button.paintButton (g, highlighted, down); });
        }
    };

    // Alpha of a pixel covered by the symbol (black at 0.9 x alpha) over the disc.
    juce::uint8 symbolOverDisc (float alpha)
    {
        const auto symbol = 0.9f * alpha;
        return (juce::uint8) juce::roundToInt (255.0f * (symbol + alpha * (1.0f - symbol)));
    }
} // namespace

TEST_F (GlassButton, exists_for_close_minimise_and_maximise_only)
{
    const std::vector<std::pair<int, const char*>> kinds {
        { DocumentWindow::closeButton, "close" },
        { DocumentWindow::minimiseButton, "minimise" },
        { DocumentWindow::maximiseButton, "maximise" },
        { DocumentWindow::allButtons, nullptr }, // 7
        { 0, nullptr },
        { 3, nullptr },
        { 8, nullptr },
        { -1, nullptr },
    };

    for (const auto& [kind, name] : kinds)
    {
        std::unique_ptr<juce::Button> button (lnf.createDocumentWindowButton (kind));

        if (name == nullptr)
        {
            EXPECT_EQ (button, nullptr) << kind;
            continue;
        }

        ASSERT_NE (dynamic_cast<GlassWindowButton*> (button.get()), nullptr) << kind;
        EXPECT_EQ (button->getName(), name);
    }
}

TEST_F (GlassButton, centres_its_disc_along_the_longer_side_and_fits_the_symbol_inside)
{
    // The minimise bar is four times as wide as thick: it spans the symbol
    // square's whole width at its middle.
    struct Case
    {
        int width, height;
        float discX, discY; // disc 25.2 across; symbol square 21.2 at disc + 2
    };

    for (const auto& c : { Case { 28, 32, 1.4f, 3.4f }, Case { 32, 28, 3.4f, 1.4f }, Case { 28, 28, 1.4f, 1.4f } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        auto button = create (DocumentWindow::minimiseButton, c.width, c.height);
        const auto image = paint (*button);

        const auto alphaAt = [&] (float x, float y) { return image.getPixelAt ((int) x, (int) y).getAlpha(); };
        const auto midX = c.discX + 12.6f, midY = c.discY + 12.6f;
        const juce::uint8 disc = 140, empty = 0;

        // Disc edges: the pixel holding the edge is partly covered, the one
        // outside it empty, the one inside it full.
        EXPECT_EQ (alphaAt (c.discX - 1.0f, midY), empty);
        EXPECT_GT (alphaAt (c.discX, midY), empty);
        EXPECT_LT (alphaAt (c.discX, midY), disc);
        EXPECT_EQ (alphaAt (c.discX + 25.2f + 1.0f, midY), empty);
        EXPECT_LT (alphaAt (c.discX + 25.2f, midY), disc);
        EXPECT_EQ (alphaAt (midX, c.discY - 1.0f), empty);
        EXPECT_GT (alphaAt (midX, c.discY), empty);
        EXPECT_LT (alphaAt (midX, c.discY), disc);
        EXPECT_NEAR (alphaAt (midX, c.discY + 1.0f), disc, 1);
        EXPECT_EQ (alphaAt (midX, c.discY + 25.2f + 1.0f), empty);

        // Symbol: from discX + 2 to discX + 23.2 along the middle.
        const auto symbol = symbolOverDisc (0.55f);
        EXPECT_NEAR (alphaAt (c.discX + 1.0f, midY), disc, 1);
        EXPECT_GT (alphaAt (c.discX + 2.0f, midY), disc + 10);
        EXPECT_LT (alphaAt (c.discX + 2.0f, midY), symbol - 10);
        EXPECT_NEAR (alphaAt (c.discX + 3.0f, midY), symbol, 2);
        EXPECT_NEAR (alphaAt (c.discX + 22.2f, midY), symbol, 2);
        EXPECT_LT (alphaAt (c.discX + 23.2f, midY), symbol - 10);
        EXPECT_NEAR (alphaAt (c.discX + 24.2f, midY), disc, 1);
    }
}

TEST_F (GlassButton, shades_its_disc_from_grey_at_the_top_to_light_grey_at_the_bottom)
{
    auto button = create (DocumentWindow::minimiseButton, 28, 32);
    const auto image = paint (*button, true, true); // full strength: colours as drawn

    // Gradient from 0x99 at y 3.4 to 0xe6 at y 28.6, read at pixel centres.
    const auto greyAt = [] (float y) { return 153.0f + (230.0f - 153.0f) * (y + 0.5f - 3.4f) / 25.2f; };

    for (const int y : { 4, 10, 22, 27 })
    {
        const auto pixel = image.getPixelAt (14, y);
        EXPECT_NEAR (pixel.getRed(), greyAt ((float) y), 3) << y;
        EXPECT_EQ (pixel.getRed(), pixel.getBlue());
        EXPECT_EQ (pixel.getAlpha(), 255);
    }
}

TEST_F (GlassButton, fades_disc_and_symbol_by_mouse_state_and_halves_them_when_disabled)
{
    struct Case
    {
        const char* name;
        bool highlighted, down, enabled, parentEnabled;
        float alpha;
    };

    const Case cases[] {
        { "at rest", false, false, true, true, 0.55f },
        { "under the mouse", true, false, true, true, 0.8f },
        { "pressed under the mouse", true, true, true, true, 1.0f },
        { "pressed, mouse gone", false, true, true, true, 0.55f },
        { "disabled at rest", false, false, false, true, 0.275f },
        { "disabled under the mouse", true, false, false, true, 0.4f },
        { "in a disabled window, pressed under the mouse", true, true, true, false, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Component parent;
        auto button = create (DocumentWindow::minimiseButton, 28, 32);
        parent.addAndMakeVisible (*button);
        parent.setEnabled (c.parentEnabled);
        button->setEnabled (c.enabled);

        const auto image = paint (*button, c.highlighted, c.down);

        EXPECT_NEAR (image.getPixelAt (14, 6).getAlpha(), 255.0f * c.alpha, 1.0f); // disc only
        EXPECT_NEAR (image.getPixelAt (14, 16).getAlpha(), symbolOverDisc (c.alpha), 2.0f);

        // The symbol is black: over the disc it only darkens.
        EXPECT_LT (image.getPixelAt (14, 16).getRed(), image.getPixelAt (14, 6).getRed());
        parent.removeChildComponent (button.get());
    }
}

TEST_F (GlassButton, swaps_the_maximise_plus_for_the_full_screen_mark_when_toggled_on)
{
    // The plus crosses the middle of the symbol square, the mark leaves it
    // empty and fills the square's top-left corner instead.
    auto maximise = create (DocumentWindow::maximiseButton, 28, 28);
    const auto disc = (juce::uint8) 140;

    const auto plus = paint (*maximise);
    EXPECT_GT (plus.getPixelAt (14, 14).getAlpha(), disc + 40);
    EXPECT_NEAR (plus.getPixelAt (6, 6).getAlpha(), disc, 1);

    maximise->setToggleState (true, juce::dontSendNotification);
    const auto mark = paint (*maximise);
    EXPECT_NEAR (mark.getPixelAt (14, 14).getAlpha(), disc, 1);
    EXPECT_GT (mark.getPixelAt (6, 6).getAlpha(), disc + 40);

    for (const int kind : { (int) DocumentWindow::closeButton, (int) DocumentWindow::minimiseButton })
    {
        auto button = create (kind, 28, 28);
        const auto off = paint (*button);
        button->setToggleState (true, juce::dontSendNotification);
        const auto on = paint (*button);

        EXPECT_GT (off.getPixelAt (14, 14).getAlpha(), disc + 40) << kind;

        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 28; ++x)
                ASSERT_EQ (off.getPixelAt (x, y), on.getPixelAt (x, y)) << kind << " at " << x << ", " << y;
    }
}
