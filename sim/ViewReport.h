#pragma once

#include "view/ConsoleView.h"
#include "view/MainUI.h"

namespace sim
{
    /** What the main window shows, for the simulator build's report: its
        panel's texts, progress and update button, where its controls are
        on the screen and which has the keyboard. Message thread. */
    juce::var describeWindow (const view::MainUI& window);

    /** What the terminal's view shows, for the same report: its texts and
        progress (it has no button). Message thread. */
    juce::var describeConsole (const view::ConsoleView& console);
} // namespace sim
