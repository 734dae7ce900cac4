#pragma once

#include <functional>

namespace testing_support
{
    /** Delivers every message queued on the message thread, and what
        delivering them queues in turn, until the queue is empty: a chain of
        messages, however long, in one call. The one way the tests deliver
        messages; ManualClock::runUntil delivers through it too. Does nothing
        on another thread or without a message manager. */
    void deliverAll();

    /** Runs the message loop in real time (on the calling thread, which must
        be the message thread) until the predicate holds: for what comes from
        outside the process, such as the display's answers or another
        instance's. False after the safety limit of real time, which a
        passing test never reaches. */
    bool pumpUntil (const std::function<bool()>& predicate, int safetyLimitMs = 10000);
} // namespace testing_support
