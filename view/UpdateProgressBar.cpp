#include "view/UpdateProgressBar.h"

namespace view
{
    namespace
    {
        bool isShare (double value) { return value >= 0.0 && value <= 1.0; }
    } // namespace

    UpdateProgressBar::UpdateProgressBar()
        : juce::ProgressBar (detail::ProgressValue::value)
    {
    }

    void UpdateProgressBar::setValue (double newValue)
    {
        if (newValue == value)
            return;

        value = newValue;
        repaint();
        updateAnimation();

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    void UpdateProgressBar::paint (juce::Graphics& g)
    {
        // The framework's text: the share done, rounded to a whole percent.
        const auto text = isShare (value) ? juce::String (juce::roundToInt (value * 100.0)) + "%" : juce::String();
        getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), value, text);
    }

    void UpdateProgressBar::visibilityChanged()
    {
        updateAnimation();
    }

    void UpdateProgressBar::updateAnimation()
    {
        // Attached to the window's refresh, which the framework runs anyway:
        // a frame only while the stripes move, none while the bar stands.
        const bool moving = isVisible() && ! isShare (value);

        if (moving == ! stripes.isEmpty())
            return;

        stripes = moving ? juce::VBlankAttachment (this, [this] { repaint(); }) : juce::VBlankAttachment();
    }
} // namespace view
