#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The updater's own visual style: dark blue-grey surfaces, light grey text,
    flat fills and thin rounded outlines. The updater panel and each help
    window install one as the framework's default; its colours are set once
    in the constructor, so all instances look the same.

    Message thread only, where the framework paints and builds windows.
*/
class ov_LookAndFeel : public juce::LookAndFeel_V3
{
public:
    /** Where the moving stripes of an indeterminate progress bar take their
        time from, in milliseconds. */
    using MillisecondCounter = std::function<juce::uint32()>;

    ov_LookAndFeel();
    ~ov_LookAndFeel() override;

    /** Replaces the clock of the indeterminate progress stripes (tests freeze
        it to paint a known frame). An empty function restores
        juce::Time::getMillisecondCounter. Message thread, like all painting. */
    void setMillisecondCounter (MillisecondCounter counter);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height,
                                     float sliderPos, float minSliderPos, float maxSliderPos,
                                     juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height,
                                float sliderPos, float minSliderPos, float maxSliderPos,
                                juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h,
                                     int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    /** A new GlassWindowButton for DocumentWindow::closeButton, minimiseButton
        or maximiseButton, owned by the caller; null for any other value. */
    juce::Button* createDocumentWindowButton (int buttonType) override;

    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

    //==============================================================================
    /** A title-bar button: a grey disc, darker at the top, carrying a black
        symbol; it fades in under the mouse and shows full strength while
        pressed. The maximise button shows its second symbol while its toggle
        state (the window is full-screen) is on. Message thread only. */
    class GlassWindowButton : public juce::Button
    {
    public:
        GlassWindowButton (const juce::String& name, const juce::Path& normalShape, const juce::Path& toggledShape);
        ~GlassWindowButton() override;

        // Public so that a button can be painted in any state, including
        // pressed without the mouse over it, which Button::paint never asks for.
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::Path normalShape, toggledShape;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassWindowButton)
    };

private:
    MillisecondCounter millisecondCounter; // message thread only; empty: the framework's counter

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ov_LookAndFeel)
};
