#pragma once

#include "tests/support/Processes.h"
#include "tests/support/SimReport.h"
#include "tests/support/StatusTexts.h"

#include <gtest/gtest.h>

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

    /** The texts the runs are judged by, as the updater shows them. */
    inline const juce::String introText { "This software updater will update your Halden55 firmware to version 1.0.8" };
    inline const juce::String notInBootModeText { "Status: Device is not in boot mode" };
    inline const juce::String erasingText { "Status: Erasing old FW" };
    inline const juce::String updatingText { "Status: Updating to new FW" };
    inline const juce::String successText { "Status: " + testing_support::statusTexts::success };
    inline const juce::String failureText { "Status: " + testing_support::statusTexts::failure };
    inline const juce::String disconnectedText { "Status: " + testing_support::statusTexts::disconnected };
    inline const juce::String interruptedText { "Status: " + testing_support::statusTexts::interrupted };
    inline const juce::String nothingMadeText { "Status: " + testing_support::statusTexts::nothingMade };
    /** The embedded image's version, as the simulated pedal reports it once updated. */
    inline const juce::String imageVersion { "268578817" };

    /** The end-to-end tests' fixture: the files one run of the simulator
        build writes (its report, standard output and error, and a log for
        --log), starting a run and reading it back once it has ended. */
    class SimulatorTest : public ::testing::Test
    {
    protected:
        juce::TemporaryFile report { ".json" }, out { ".out" }, err { ".err" }, log { ".log" };

        struct Run : SimReport
        {
            juce::StringArray out, err;
        };

        /** Starts the simulator build with the arguments and its report to
            the file (the fixture's own by default), on the display: ":N";
            empty takes DISPLAY out of its environment. */
        Process start (juce::StringArray arguments, const std::optional<juce::String>& display, const juce::File& reportTo = {}) const;

        /** A run that has ended with the status: its report, and its
            standard output and error (without the version line that a debug
            build's framework writes first). */
        Run read (std::optional<int> status, const juce::File& reportFrom = {}) const;

        /** Starts a run and reads it once it has ended, within the real time. */
        Run runToEnd (const juce::StringArray& arguments, const std::optional<juce::String>& display, int realTimeLimitMs = 60000) const;
    };

    /** The fixture with a private Xvfb display for each test. */
    class SimulatorOnDisplayTest : public SimulatorTest
    {
    protected:
        VirtualDisplay display;
    };

    /** openbox on a display, started and waited for: a window mapped while
        it is still starting may never be shown (its map and size requests go
        to a window manager that has not yet begun to handle them). */
    class WindowManager
    {
    public:
        explicit WindowManager (const juce::String& display);

        /** Whether it has started within 10 s. */
        bool isUp() const { return up; }

    private:
        juce::TemporaryFile started;
        Process process;
        bool up = false;
    };

    /** Clicks "update" in the simulator build's window on the display with
        xdotool, again until the report shows the update has begun (a click
        before the window is ready goes unnoticed); false if it never does. */
    bool clickUpdateUntilBegun (const juce::String& display, const juce::File& report);

    /** The image's messages as upper-case hex, as the report writes them. */
    juce::StringArray imageHex();
} // namespace e2e
