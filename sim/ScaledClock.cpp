/*
 * Turns the clock's milliseconds into steady real time by one fixed factor and runs scheduled
 * actions on a thread that lives as long as the object. schedule() puts an action into a map
 * sorted by time and wakes runTimer(), which sleeps until the earliest one is due, takes it out
 * and runs it.
 */
#include "sim/ScaledClock.h"

namespace sim
{
    // A scale of zero, below zero or NaN becomes 1, so that now() never divides by zero.
    ScaledClock::ScaledClock (double timeScale)
        : scale (timeScale > 0.0 ? timeScale : 1.0)
        , start (std::chrono::steady_clock::now())
    {
        timer = std::thread ([this] { runTimer(); });
    }

    ScaledClock::~ScaledClock()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            closing = true;
        }
        queueChanged.notify_all();
        // Waits for an action under way; those still queued are dropped. An action must therefore
        // not destroy the clock.
        timer.join();
    }

    ScaledClock::RealTime ScaledClock::realTimeOf (double clockMilliseconds) const
    {
        const auto realMicroseconds = clockMilliseconds * scale * 1000.0;
        return start + std::chrono::microseconds ((juce::int64) realMicroseconds);
    }

    double ScaledClock::now()
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return std::chrono::duration<double, std::milli> (elapsed).count() / scale;
    }

    void ScaledClock::sleep (int milliseconds)
    {
        if (milliseconds > 0)
            runtime::sleepUntil (std::chrono::steady_clock::now()
                                 + std::chrono::microseconds ((juce::int64) (milliseconds * scale * 1000.0)));
    }

    bool ScaledClock::wait (juce::WaitableEvent& event, double milliseconds)
    {
        if (milliseconds < 0)
            return event.wait (-1);

        return runtime::waitUntil (event, std::chrono::steady_clock::now()
                                              + std::chrono::microseconds ((juce::int64) (milliseconds * scale * 1000.0)));
    }

    void ScaledClock::schedule (double atMilliseconds, std::function<void()> action)
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            // multimap keeps equal keys in insertion order: equal times run
            // in the order they were scheduled.
            actions.emplace (atMilliseconds, std::move (action));
        }
        queueChanged.notify_all();
    }

    void ScaledClock::runTimer()
    {
        std::unique_lock<std::mutex> l (lock);

        while (! closing)
        {
            if (actions.empty())
            {
                queueChanged.wait (l);
                continue;
            }

            const auto first = actions.begin();
            const auto due = realTimeOf (first->first);

            if (std::chrono::steady_clock::now() < due)
            {
                // Any wake-up leads back to the top of the loop, because a newly scheduled action
                // may now come before this one.
                queueChanged.wait_until (l, due);
                continue;
            }

            auto action = std::move (first->second);
            actions.erase (first);

            // Released while the action runs, since the action may call schedule(), which takes
            // the same non-recursive mutex.
            l.unlock();
            action();
            l.lock();
        }
    }
} // namespace sim
