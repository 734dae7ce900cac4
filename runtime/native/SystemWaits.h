#pragma once

#include <chrono>

// What the clock's shared waits (runtime/Clock.cpp) and each system's own
// file (Clock_<system>.cpp) share.
namespace runtime::native
{
    /** How long before its end a timed wait stops waiting on the event and
        sleeps the rest (waitUntil): the system's event waits end late by up
        to about this much. */
    extern const double eventWaitLeadMs;

    /** Whether a wait of 0 ms on an event that is not set returns at once;
        where it does not, waitUntil never polls. */
    extern const bool canPollEvent;

    inline double millisecondsUntil (std::chrono::steady_clock::time_point end)
    {
        return std::chrono::duration<double, std::milli> (end - std::chrono::steady_clock::now()).count();
    }
} // namespace runtime::native
