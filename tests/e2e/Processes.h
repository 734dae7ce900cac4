#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** Running the built programs as separate processes under a private Xvfb
    display, for the end-to-end tests. */
namespace e2e
{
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

    /** An Xvfb server on a free display for as long as the object lives. */
    class VirtualDisplay
    {
    public:
        VirtualDisplay();
        ~VirtualDisplay();

        /** ":N", or empty when Xvfb could not be started. */
        juce::String getName() const { return name; }

    private:
        void start (int display);

        int pid = -1;
        juce::String name;
    };

    /** Where a program's standard output and error go: the files given,
        /dev/null for juce::File(). */
    struct Streams
    {
        juce::File out, err;
    };

    /** A program started with its arguments, on the given display; without
        one (an empty name) DISPLAY is taken out of its environment. */
    class Process
    {
    public:
        Process (const juce::String& program, const juce::StringArray& arguments, const juce::String& display,
                 const Streams& streams = {});
        ~Process();

        bool isRunning();
        void interrupt();

        /** Waits at most the given real time; the exit status (0 to 255), or
            nothing when it did not end in time (it is then killed). */
        std::optional<int> waitForExit (int realTimeLimitMs);

    private:
        int pid = -1;
        std::optional<int> status;
    };
    /** Polls the report the running simulator build rewrites several times a
        second, until its window state satisfies the predicate; false after
        the real-time limit. */
    bool waitForWindow (const juce::File& report, const std::function<bool (const juce::var&)>& predicate, int realTimeLimitMs);

    /** Clicks "update" in the simulator build's window on the display with
        xdotool, again until the report shows the update has begun (a click
        before the window is ready goes unnoticed); false if it never does. */
    bool clickUpdateUntilBegun (const juce::String& display, const juce::File& report);
} // namespace e2e
