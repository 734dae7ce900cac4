/*
 * Paints a round title-bar button whose strength follows mouse, press and enabled state. The two
 * symbols are copied in at construction, so paintButton needs nothing but the button's current
 * size and toggle state.
 */
#include "lookandfeel/ov_LookAndFeel.h"

using namespace juce;

ov_LookAndFeel::GlassWindowButton::GlassWindowButton (const String& name, const Path& normal, const Path& toggled)
    : Button (name)
    , normalShape (normal)
    , toggledShape (toggled)
{
}

ov_LookAndFeel::GlassWindowButton::~GlassWindowButton() = default;

void ov_LookAndFeel::GlassWindowButton::paintButton (Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                     bool shouldDrawButtonAsDown)
{
    // Pressed counts only while the mouse is still over the button.
    float alpha = shouldDrawButtonAsHighlighted ? (shouldDrawButtonAsDown ? 1.0f : 0.8f) : 0.55f;

    if (! isEnabled())
        alpha *= 0.5f;

    // The disc is centred along the longer side and inset on the shorter.
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto side = jmin (width, height);

    // A 30 x 20 button has side 20, so the disc is 18 wide at x = 1 + 5 = 6, y = 1, and the symbol
    // box below becomes 14 x 14 at (8, 3).
    auto diam = 0.9f * side;
    auto x = 0.05f * side;
    auto y = 0.05f * side;

    if (width < height)
        y += 0.5f * (height - width);
    else
        x += 0.5f * (width - height);

    g.setGradientFill (ColourGradient (Colour (0xffe6e6e6).withAlpha (alpha), 0.0f, y + diam,
                                       Colour (0xff999999).withAlpha (alpha), 0.0f, y, false));
    g.fillEllipse (x, y, diam, diam);

    x += 2.0f;
    y += 2.0f;
    diam -= 4.0f;

    const Path& symbol = getToggleState() ? toggledShape : normalShape;

    g.setColour (Colour (0xff000000).withAlpha (0.9f * alpha));
    // Scaling to fit lets each symbol use coordinates of its own.
    g.fillPath (symbol, symbol.getTransformToScaleToFit (x, y, diam, diam, true, Justification::centred));
}
