#pragma once

#include "sim/SimClock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace sim
{
    /** The computer's time multiplied by a scale: 1 runs in real time, 0.02
        fifty times faster (a pause of 500 ms then lasts 10 ms). Used by the
        simulator build for the updater and the simulated pedal alike, so
        that both see the same, faster time.

        Pauses are exact to a fraction of a real millisecond, so that the
        port layer's 10 ms pauses stay pauses at high speed. Scheduled actions
        run on a timer thread of the clock's own. Every member is callable
        from any thread; the action queue is guarded by a mutex.
    */
    class ScaledClock final : public SimClock
    {
    public:
        explicit ScaledClock (double timeScale = 1.0);
        ~ScaledClock() override;

        double now() override;
        void sleep (int milliseconds) override;
        bool wait (juce::WaitableEvent& event, double milliseconds) override;
        void schedule (double atMilliseconds, std::function<void()> action) override;

        double getTimeScale() const { return scale; }

    private:
        using RealTime = std::chrono::steady_clock::time_point;

        RealTime realTimeOf (double clockMilliseconds) const;
        void runTimer();

        const double scale;
        const RealTime start;

        std::mutex lock;
        std::condition_variable queueChanged;
        std::multimap<double, std::function<void()>> actions; // guarded by lock
        bool closing = false;                                 // guarded by lock
        std::thread timer;
    };
} // namespace sim
