// Sliders, combo boxes, popup-menu backgrounds and tabs, in the same dark
// style as the updater's own controls.

#include "lookandfeel/ov_LookAndFeel.h"
#include "lookandfeel/ov_Palette.h"

using namespace juce;

namespace
{
    using namespace ov_palette;

    // Rotary rings: the inner circle's share of the radius; the cap dots sit
    // on the middle of the ring and are as wide as it.
    constexpr float innerProportion = 0.78f;

    // Adds to the caller's path without filling, so a dot can be filled together with its ring
    // segment. Angles run clockwise from twelve o'clock, as in addPieSegment, hence sine for x and
    // minus cosine for y. With radius 50 the ring lies between 39 and 50, so the dot is 11 wide
    // and centred 44.5 from the middle.
    void addCapDot (Path& path, float centreX, float centreY, float radius, float angle)
    {
        const auto ringMiddle = 0.5f * (1.0f + innerProportion) * radius;
        const auto dotSize = (1.0f - innerProportion) * radius;
        const auto dx = centreX + ringMiddle * std::sin (angle);
        const auto dy = centreY - ringMiddle * std::cos (angle);

        path.addEllipse (dx - 0.5f * dotSize, dy - 0.5f * dotSize, dotSize, dotSize);
    }
} // namespace

//==============================================================================
void ov_LookAndFeel::drawComboBox (Graphics& g, int width, int height, bool,
                                   int buttonX, int, int buttonW, int buttonH, ComboBox& box)
{
    const auto enabled = box.isEnabled();
    const auto corner = jmin (0.15f * (float) width, 0.15f * (float) height);

    Path body;
    body.addRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, corner);
    g.setColour (enabled ? background : disabledSurface);
    g.fillPath (body);

    // A 7 x 7 right triangle near the lower right of the button, its right
    // angle rounded.
    const auto ax = (float) (buttonX + buttonW - 3);
    // Measured from y = 0, since the button's own y is not used. For a button at x 80, 20 wide and
    // 24 high, the triangle spans x 90 to 97 and y 14 to 21, which leaves 3 pixels on the right
    // and below.
    const auto ay = (float) (buttonH - 10);

    Path arrow;
    arrow.startNewSubPath (ax, ay);
    arrow.lineTo (ax, ay + 3.5f);
    // Continues the open figure: the quarter circle runs from its rightmost point, where the last
    // line ended, to its lowest one. Closing the path later draws the long slanted side.
    arrow.addCentredArc (ax - 3.5f, ay + 3.5f, 3.5f, 3.5f, 0.0f,
                         MathConstants<float>::halfPi, MathConstants<float>::pi);
    arrow.lineTo (ax - 7.0f, ay + 7.0f);
    arrow.closeSubPath();

    g.setColour (enabled ? lightText : surface);
    g.fillPath (arrow);
}

void ov_LookAndFeel::drawPopupMenuBackground (Graphics& g, int width, int height)
{
    g.setColour (background);
    g.fillRect (0, 0, width, height);
}

//==============================================================================
void ov_LookAndFeel::drawLinearSlider (Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                       Slider::SliderStyle style, Slider& slider)
{
    // The track must come first, as the thumb is painted over it.
    drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
    drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void ov_LookAndFeel::drawLinearSliderBackground (Graphics& g, int x, int y, int width, int height,
                                                 float, float, float, Slider::SliderStyle, Slider& slider)
{
    // A thumb radius of 8 gives a track 2 thick. It extends half its thickness past each end, so x
    // = 10 and width 100 give a track from 9 to 111.
    const auto t = 0.25f * (float) getSliderThumbRadius (slider);

    Path track;

    if (slider.isHorizontal())
        track.addRoundedRectangle ((float) x - 0.5f * t, (float) y + 0.5f * (float) height - 0.5f * t,
                                   (float) width + t, t, 2.0f);
    else
        track.addRoundedRectangle ((float) x + 0.5f * (float) width - 0.5f * t, (float) y - 0.5f * t,
                                   t, (float) height + t, 5.0f);

    g.setColour (slider.findColour (Slider::trackColourId));
    g.fillPath (track);
}

void ov_LookAndFeel::drawLinearSliderThumb (Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float minSliderPos, float maxSliderPos,
                                            Slider::SliderStyle style, Slider& slider)
{
    // The positions passed in are pixel coordinates along the slider, so subtracting r centres a
    // knob on its value. A thumb radius of 8 gives r = 7 and a diameter of 14.
    const auto r = (float) (getSliderThumbRadius (slider) - 1);
    const auto diameter = 2.0f * r;
    const Colour knob (0xffffffff);
    const auto outline = slider.isEnabled() ? 0.8f : 0.3f;

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (style == Slider::LinearHorizontal || style == Slider::ThreeValueHorizontal)
        drawGlassSphere (g, sliderPos - r, fy + 0.5f * fh - r, diameter, knob, outline);
    else if (style == Slider::LinearVertical || style == Slider::ThreeValueVertical)
        drawGlassSphere (g, fx + 0.5f * fw - r, sliderPos - r, diameter, knob, outline);

    // A separate test, not an else of the one above, because three-value styles need the sphere
    // and both pointers. Two-value styles skip the sphere.
    if (style == Slider::TwoValueVertical || style == Slider::ThreeValueVertical)
    {
        // The minimum's pointer sits left of the centre line and the maximum's right of it; the
        // limits keep them in the slider when it is narrow. At x = 0, width 20 and diameter 14
        // they start at 0 and 6 and overlap.
        drawGlassPointer (g, jmax (0.0f, fx + 0.5f * fw - diameter), minSliderPos - r,
                          diameter, knob, outline, 1);
        drawGlassPointer (g, jmin (fx + fw - diameter, fx + 0.5f * fw), maxSliderPos - jmin (r, 0.4f * fw),
                          diameter, knob, outline, 3);
    }
    else if (style == Slider::TwoValueHorizontal || style == Slider::ThreeValueHorizontal)
    {
        // The horizontal case mirrors this, with the minimum above the centre line and the maximum
        // below.
        drawGlassPointer (g, minSliderPos - jmin (r, 0.4f * fh), jmax (0.0f, fy + 0.5f * fh - diameter),
                          diameter, knob, outline, 2);
        drawGlassPointer (g, maxSliderPos - r, jmin (fy + fh - diameter, fy + 0.5f * fh),
                          diameter, knob, outline, 4);
    }
}

void ov_LookAndFeel::drawRotarySlider (Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                       Slider& slider)
{
    const auto radius = (float) jmin (width / 2, height / 2) - 4.0f;
    const auto centreX = (float) x + 0.5f * (float) width;
    const auto centreY = (float) y + 0.5f * (float) height;
    // Here sliderPos is a proportion from 0 to 1, not a pixel position as in the linear sliders.
    // From -2 to 2 radians, 0.25 gives -1.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto enabled = slider.isEnabled();

    const Rectangle<float> ring (centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius);

    Path track;
    // The track covers just the part still ahead of the value and the value path the part behind
    // it, so each needs a round cap only at its outer end.
    track.addPieSegment (ring, angle, rotaryEndAngle, innerProportion);
    addCapDot (track, centreX, centreY, radius, rotaryEndAngle);

    g.setColour (enabled ? background : surface);
    g.fillPath (track);

    Path value;
    addCapDot (value, centreX, centreY, radius, rotaryStartAngle);
    value.addPieSegment (ring, rotaryStartAngle, angle, innerProportion);

    // Forced opaque, so that the value arc and the dots drawn over it look the same where they
    // overlap.
    g.setColour (enabled ? slider.findColour (Slider::rotarySliderFillColourId).withAlpha (1.0f)
                         : disabledSurface);
    g.fillPath (value);

    Path thumb;
    // Covers the straight seam where the two arcs meet, which is why it is filled last. It uses
    // the colour still set for the value arc.
    addCapDot (thumb, centreX, centreY, radius, angle);
    g.fillPath (thumb);
}

//==============================================================================
void ov_LookAndFeel::drawTabButton (TabBarButton& button, Graphics& g, bool, bool)
{
    const auto area = button.getActiveArea().toFloat();
    const auto isFront = button.getToggleState();

    // Top-rounded on every side of the bar; the bottom edge lies half a pixel
    // below the area.
    Path shape;
    // With an area 30 high at y = 0 the bottom edge is at 30.5, so its one-pixel stroke falls on
    // the row from 30 to 31, outside the area.
    shape.addRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight(),
                               6.0f, 6.0f, true, true, false, false);

    g.setColour (isFront ? surface : background);
    g.fillPath (shape);

    g.setColour (surface);
    // The front tab is filled with this same colour and shows no separate outline; the tabs behind
    // it do.
    g.strokePath (shape, PathStrokeType (1.0f));

    const auto textArea = button.getTextArea().toFloat();

    TextLayout layout;
    // The 10 pixels come off the depth used for the layout only; the text is then drawn into the
    // full text area, without rotation.
    createTabTextLayout (button, textArea.getWidth(), textArea.getHeight() - 10.0f,
                         isFront ? lightText : dimText, layout);
    layout.draw (g, textArea);
}

// Deliberately empty: without this override the base class would paint its own decoration behind
// the front tab.
void ov_LookAndFeel::drawTabAreaBehindFrontButton (TabbedButtonBar&, Graphics&, int, int)
{
}
