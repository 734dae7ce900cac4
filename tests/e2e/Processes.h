#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Running the built programs as separate processes under a private Xvfb
    display, for the end-to-end tests. */
namespace e2e
{
    /** An Xvfb server on a free display for as long as the object lives. */
    class VirtualDisplay
    {
    public:
        VirtualDisplay();
        ~VirtualDisplay();

        /** ":N", or empty when Xvfb could not be started. */
        juce::String getName() const { return name; }

    private:
        int pid = -1;
        juce::String name;
    };

    /** A program started with its arguments, on the given display. */
    class Process
    {
    public:
        Process (const juce::String& program, const juce::StringArray& arguments, const juce::String& display);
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
} // namespace e2e
