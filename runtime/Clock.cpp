/*
 * Measures time from the object's creation and turns relative waits into moments on the steady
 * clock. A timed wait goes to waitUntil, which asks again on each pass how much time is left,
 * waits on the event for the whole milliseconds and leaves the last stretch to sleepUntil.
 */
#include "runtime/Clock.h"
#include "runtime/native/SystemWaits.h"

namespace runtime
{
    RealClock::RealClock()
        : start (juce::Time::getMillisecondCounterHiRes()) {}

    double RealClock::now()
    {
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    void RealClock::sleep (int milliseconds)
    {
        if (milliseconds > 0)
            juce::Thread::sleep (milliseconds);
    }

    bool RealClock::wait (juce::WaitableEvent& event, double milliseconds)
    {
        // A fixed -1 is passed on, so that a fraction such as -0.5 also waits without limit.
        if (milliseconds < 0)
            return event.wait (-1);

        return waitUntil (event, std::chrono::steady_clock::now()
                                     + std::chrono::microseconds ((juce::int64) (milliseconds * 1000.0)));
    }

    bool waitUntil (juce::WaitableEvent& event, std::chrono::steady_clock::time_point end)
    {
        using native::canPollEvent;
        using native::eventWaitLeadMs;

        for (;;)
        {
            const auto left = native::millisecondsUntil (end);

            // With a lead of 3 ms and 10.4 ms left, the event is waited on for 7 ms. The added 1.0
            // keeps the truncated wait from becoming 0.
            if (left >= eventWaitLeadMs + 1.0)
            {
                if (event.wait ((int) (left - eventWaitLeadMs)))
                    return true;
            }
            else
            {
                // Without a cheap poll a signal that comes now stays set,
                // and the caller's next wait takes it at once.
                if (canPollEvent && event.wait (0))
                    return true;
                if (left <= 0.0)
                    return false;
                // Where polling is cheap, the loop goes round once more after this sleep, so a
                // signal that came during it is still taken before the wait gives up.
                sleepUntil (end);
                if (! canPollEvent)
                    return false;
            }
        }
    }
} // namespace runtime
