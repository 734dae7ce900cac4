#pragma once

#include "runtime/Clock.h"

#include <functional>

namespace sim
{
    /** A clock that also runs actions at given times: the time base of the
        simulated MIDI service and of the simulated devices on it.

        Actions run one at a time, in order of their time (equal times in the
        order they were scheduled), on the clock's own thread; during an
        action now() equals (a driven clock) or is about (a real clock) the
        action's time. schedule() may be called from any thread, including
        from inside an action. An action must not sleep or wait on the clock.
    */
    class SimClock : public runtime::Clock
    {
    public:
        /** Runs the action at the given time of this clock; a time already
            past runs it as soon as the clock's thread gets to it. */
        virtual void schedule (double atMilliseconds, std::function<void()> action) = 0;

        /** Runs the action the given time from now. */
        void scheduleIn (double delayMilliseconds, std::function<void()> action)
        {
            schedule (now() + delayMilliseconds, std::move (action));
        }
    };
} // namespace sim
