/*
 * Measures milliseconds since the clock was made and waits on events to a deadline finer than a
 * millisecond. RealClock::wait turns its duration into a steady_clock end point, and waitUntil
 * does the waiting.
 */
#include "midi/Clock.h"

#include <thread>

namespace midi
{
    RealClock::RealClock() : start (juce::Time::getMillisecondCounterHiRes()) {}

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
        if (milliseconds < 0)
            return event.wait (-1);

        return waitUntil (event, std::chrono::steady_clock::now()
                                     + std::chrono::microseconds ((juce::int64) (milliseconds * 1000.0)));
    }

    bool waitUntil (juce::WaitableEvent& event, std::chrono::steady_clock::time_point end)
    {
        for (;;)
        {
            // Worked out afresh on each pass: with 2.7 ms left the event is waited on for 2 ms,
            // the next pass sleeps about 0.7 ms, and the last one polls once more before giving
            // up.
            const auto left = std::chrono::duration<double, std::milli> (end - std::chrono::steady_clock::now()).count();

            if (left >= 1.0)
            {
                if (event.wait ((int) left))
                    return true;
            }
            else
            {
                // Polled before the deadline test, so an event already signalled counts even when
                // the time has run out.
                if (event.wait (0))
                    return true;
                if (left <= 0.0)
                    return false;
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (left * 1000.0)));
            }
        }
    }
} // namespace midi
