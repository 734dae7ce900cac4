#pragma once

#include <juce_graphics/juce_graphics.h>

/** The fixed colours of the program's style, shared by the look and feel's
    drawing code and the windows; these are not looked up in the colour table. */
namespace ov_palette
{
    inline const juce::Colour background (0xff0e222c);
    inline const juce::Colour surface (0xff16323f);
    inline const juce::Colour surfaceOutline (0xff2a657b);
    inline const juce::Colour disabledSurface (0xff445b65);
    inline const juce::Colour toggleOn (0xff999999);
    inline const juce::Colour toggleOff (0xff595c5d);
    inline const juce::Colour lightText (0xffcfcfcf);
    inline const juce::Colour dimText (0xff35454d);
    inline const juce::Colour progressFill (0xff2a657b);
    inline const juce::Colour progressText (0xffe2e2e2);
    inline const juce::Colour titleBar (0xff595c5d);
    // The control that has the keyboard focus is outlined in the text's own
    // light grey, which stands out from every surface.
    inline const juce::Colour focusOutline = lightText;
} // namespace ov_palette
