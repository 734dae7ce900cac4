#pragma once

#include "tests/support/Processes.h"
#include "tests/support/SimReport.h"

/** Running the simulator build under a private Xvfb display, for the
    end-to-end tests. */
namespace e2e
{
    using testing_support::linesOf;
    using testing_support::Process;
    using testing_support::SimReport;
    using testing_support::Streams;
    using testing_support::VirtualDisplay;
    using testing_support::waitForWindow;

    /** The time scale of a run that turns on the updater's windows: finding
        the pedal (300 ms to answer its identity) and reading its version
        (200 ms for each reply). The run's time passes ten times faster than
        real time, which leaves each window at least 20 ms of real time: the
        window holds on a loaded machine and under the sanitizers, where
        the processes are woken late. */
    inline const juce::String windowedScale { "0.1" };

    /** For runs whose outcome turns on no window (nothing answers at all,
        or the test accepts every outcome). */
    inline const juce::String fastScale { "0.02" };

    /** Clicks "update" in the simulator build's window on the display with
        xdotool, again until the report shows the update has begun (a click
        before the window is ready goes unnoticed); false if it never does. */
    bool clickUpdateUntilBegun (const juce::String& display, const juce::File& report);

    /** The image's messages as upper-case hex, as the report writes them. */
    juce::StringArray imageHex();
} // namespace e2e
