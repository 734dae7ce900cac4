#include "runtime/Clock.h"
#include "runtime/native/SystemWaits.h"

#include <cmath>
#include <thread>

#include <sys/prctl.h>

namespace runtime
{
    const double native::eventWaitLeadMs = 0.0;
    const bool native::canPollEvent = true;

    void tuneThreadForPacing()
    {
        // The kernel may wake a sleeping thread up to 50 us late by default,
        // to batch wake-ups; 516 pauses would add that up. The thread only
        // paces the pedal, so it asks for wake-ups on time.
        prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }

    void sleepUntil (std::chrono::steady_clock::time_point end)
    {
        for (auto left = native::millisecondsUntil (end); left > 0.0; left = native::millisecondsUntil (end))
            std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) std::ceil (left * 1000.0)));
    }
} // namespace runtime
