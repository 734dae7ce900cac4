#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

namespace runtime
{
    /** Every pause the updater takes goes through a Clock: the real one in the
        product, a scaled one in the simulator build, one the test drives in
        the tests. The protocol's timing is counted in such pauses.

        Callable from any thread; each call pauses only the calling thread.
    */
    class Clock
    {
    public:
        virtual ~Clock() = default;

        /** Milliseconds since the clock was made, in the clock's own time. */
        virtual double now() = 0;

        /** Pauses the calling thread for the given time. */
        virtual void sleep (int milliseconds) = 0;

        /** Waits until the event is signalled or the time has passed, to a
            fraction of a millisecond; a negative time waits without limit.
            True when the event was signalled (which, the event being
            auto-reset, consumes it).
        */
        virtual bool wait (juce::WaitableEvent& event, double milliseconds) = 0;
    };

    /** Waits on the event until the given moment of the computer's steady
        clock: in whole milliseconds while they last (all WaitableEvent
        counts), then the fraction that is left. Never returns false before
        that moment. True when the event was signalled; on Windows a signal
        in the last few milliseconds is left set for the next wait instead
        (see native/Clock_windows.cpp). */
    bool waitUntil (juce::WaitableEvent& event, std::chrono::steady_clock::time_point end);

    /** Sleeps until the given moment of the computer's steady clock, to a
        fraction of a millisecond; never less. */
    void sleepUntil (std::chrono::steady_clock::time_point end);

    /** Asks the operating system to end the calling thread's pauses on
        time, for a thread that paces the pedal with the real clock: on
        Linux no batching of its wake-ups, on Windows the 1 ms timer period
        kept while the window is hidden. Call it on that thread. */
    void tuneThreadForPacing();

    /** The computer's own time. Thread-safe: it has no mutable state. */
    class RealClock final : public Clock
    {
    public:
        RealClock();

        double now() override;
        void sleep (int milliseconds) override;
        bool wait (juce::WaitableEvent& event, double milliseconds) override;

    private:
        const double start;
    };
} // namespace runtime
