// The update's progress bar: what it hands the look and feel to draw, and
// which changes of its value ask for a repaint. In fwtests, without a
// display.

#include <gtest/gtest.h>

#include "lookandfeel/ov_LookAndFeel.h"
#include "view/UpdateProgressBar.h"

namespace
{
    /** Counts the repaints asked of a component: the framework asks its
        cached image to forget the area before a repaint goes further. */
    struct RepaintCounter final : juce::CachedComponentImage
    {
        explicit RepaintCounter (int& count)
            : requests (count) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return ++requests, false; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++requests, false; }
        void releaseResources() override {}
        int& requests;
    };

    /** Records what the bar asks the look and feel to draw. */
    struct RecordingLookAndFeel final : ov_LookAndFeel
    {
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double progress, const juce::String& text) override
        {
            drawn = juce::String (progress) + " \"" + text + "\"";
        }
        juce::String drawn;
    };

    /** The bar inside a panel that counts the repaints its children ask of
        it, as the window's panel would pass them on. */
    struct UpdateProgressBar : ::testing::Test
    {
        UpdateProgressBar()
        {
            bar.setLookAndFeel (&lookAndFeel);
            panel.setVisible (true);
            panel.setBounds (0, 0, 200, 30);
            panel.addAndMakeVisible (bar);
            bar.setBounds (0, 0, 200, 30);
            panel.setCachedComponentImage (new RepaintCounter (repaints));
        }

        ~UpdateProgressBar() override { bar.setLookAndFeel (nullptr); }

        juce::String paintedWith()
        {
            juce::Image image (juce::Image::ARGB, 200, 30, true);
            juce::Graphics g (image);
            bar.paintEntireComponent (g, false);
            return lookAndFeel.drawn;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        RecordingLookAndFeel lookAndFeel;
        juce::Component panel;
        view::UpdateProgressBar bar;
        int repaints = 0;
    };
} // namespace

TEST_F (UpdateProgressBar, repaints_once_for_each_new_value_and_never_for_the_value_it_already_shows)
{
    struct Step
    {
        double value;
        int repaints;
        const char* drawn;
    };

    const Step steps[] = {
        { 0.0, 0, "0 \"0%\"" }, // the value it starts with
        { 0.25, 1, "0.25 \"25%\"" },
        { 0.25, 0, "0.25 \"25%\"" },      // the worker's next erase step, the same share
        { 0.9951, 1, "0.9951 \"100%\"" }, // the framework's rounding to a whole percent
        { 1.0, 1, "1 \"100%\"" },
        { 1.0, 0, "1 \"100%\"" }, // the Controller's 1.0 after the worker's
        { 0.0, 1, "0 \"0%\"" },   // a new update's reset
        { -1.0, 1, "-1 \"\"" },   // no share: the look and feel's stripes, without a text
    };

    for (const auto& s : steps)
    {
        repaints = 0;
        bar.setValue (s.value);
        EXPECT_EQ (repaints, s.repaints) << s.value;
        EXPECT_EQ (bar.getValue(), s.value);
        EXPECT_EQ (paintedWith(), s.drawn) << s.value;
    }
}
