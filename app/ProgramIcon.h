#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{
    /** Gives a window on the desktop the program's icon (packaging's SVG),
        where the platform shows one beside the window: on Linux the window
        manager's title bar, task bar and window switcher read it from the
        window. On Windows the window already has the icon of the program
        file. Message thread. */
    void showProgramIcon (juce::Component& window);
} // namespace app
