#include "Simulator.h"

namespace e2e
{
    bool clickUpdateUntilBegun (const juce::String& display, const juce::File& report)
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            // The update button's centre, in the 650 x 270 window.
            Process click ("/usr/bin/xdotool",
                           { "search", "--sync", "--onlyvisible", "--name", "^Firmware Updater$",
                             "mousemove", "--window", "%1", "593", "180", "click", "1" },
                           display);
            if (click.waitForExit (10000) != 0)
                return false;
            if (waitForWindow (report, [] (const juce::var& w) { return ! (bool) w["updateEnabled"]; }, 1000))
                return true;
        }
        return false;
    }
} // namespace e2e
