#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** PLACEHOLDER until the look and feel lands. */
class ov_LookAndFeel : public juce::LookAndFeel_V3
{
public:
    ov_LookAndFeel() = default;
};
