#pragma once

#include <juce_core/juce_core.h>

/** The outcomes' status texts as the Controller sends them to the window,
    which shows them after "Status: ": what the tests judge a run by. */
namespace testing_support::statusTexts
{
    inline const juce::String success { "Firmware upgrade successful" };
    inline const juce::String failure { "Firmware upgrade failed. Please try again by closing FW Updater and then rerun" };
    inline const juce::String disconnected { "Firmware upgrade failed: the pedal was disconnected. Start it in boot mode and update again" };
    inline const juce::String pedalsNotToldApart { "Firmware upgrade failed: two pedals answered after the restart and the updater cannot tell which one it updated. Unplug the other pedal and update again" };
    inline const juce::String interrupted { "Update interrupted. Start the pedal in boot mode and update it again" };
    inline const juce::String nothingMade { "No update was made" };
} // namespace testing_support::statusTexts
