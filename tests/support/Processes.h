#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Running built programs as separate processes, for the tests that start
    whole programs: the end-to-end tests (under a private Xvfb display) and
    the tests inside the virtual machine. Everything here is called from the
    test's own thread. */
namespace testing_support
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
        void start (int display);

        int pid = -1;
        juce::String name;
    };

    /** The lines a program wrote to the file, without empty ones. */
    juce::StringArray linesOf (const juce::File& file);

    /** Where a program's standard output and error go: the files given,
        /dev/null for juce::File(); one file given for both gets both. */
    struct Streams
    {
        juce::File out, err;
    };

    /** A program started with its arguments. The display: ":N" sets DISPLAY,
        an empty name takes DISPLAY out of its environment, nothing leaves the
        environment as it is. */
    class Process
    {
    public:
        Process (const juce::String& program, const juce::StringArray& arguments, const std::optional<juce::String>& display,
                 const Streams& streams = {});
        ~Process();
        Process (const Process&) = delete;
        Process& operator= (const Process&) = delete;

        bool isRunning();

        /** Sends SIGINT, as Ctrl-C does, if it still runs. */
        void interrupt();
        /** Sends the signal if it still runs. */
        void sendSignal (int signalNumber);

        /** Sleeps until it ends, for at most the given real time; whether it
            has ended. It is left running either way. */
        bool endsWithin (int realTimeLimitMs);

        /** Sleeps until the file exists, for at most the given real time,
            or less when the program ends first; whether the file exists. */
        bool waitForFile (const juce::File& file, int realTimeLimitMs);

        /** Waits at most the given real time; the exit status (0 to 255, or
            128 + the signal), or nothing when it did not end in time (it is
            then killed). */
        std::optional<int> waitForExit (int realTimeLimitMs);

    private:
        int pid = -1;
        int pidFd = -1; // readable once the child has ended; -1 where the kernel has none
        std::optional<int> status;
    };
} // namespace testing_support
