#pragma once

// A port's own thread, which makes every call into the driver for that
// port, and the limits a caller waits for those calls. Entered by the
// port's owner (the Downloader's worker or the message thread) to hand
// calls over, by the driver's callback to wake it, and by the service's
// destructor to cut the clock.

#include "midi/Clock.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace midi
{
namespace winmm
{
    /** How long a caller waits for any WinMM call of a port but a SysEx
        send (open, start, stop, reset, unprepare, close): they return at
        once from a driver that works; one that has not returned by then is
        left to the port's thread, and the port is given up. */
    constexpr double callLimitMs = 250.0;

    /** How long a SysEx message of this many bytes may take to go out,
        its hand-back included, before its send counts as failed and the
        port is given up. */
    double sendLimitMilliseconds (int bytes);

    /** The service's clock as its ports' threads see it. A port given up
        may outlive the service, and the clock with it: once the service
        has cut the link, its threads wait on the computer's clock instead
        and never reach the clock again. Any thread. */
    class ClockLink
    {
    public:
        explicit ClockLink (Clock& c)
            : clock (c)
        {
        }

        double now();
        void sleep (int milliseconds);
        bool wait (juce::WaitableEvent& event, double milliseconds);

        /** The service's destructor: returns once no thread is inside the
            clock (each is woken), and none enters it afterwards. */
        void cut();

        /** A port thread's event, which cut signals; until leave. */
        void enrol (juce::WaitableEvent& event);
        void leave (juce::WaitableEvent& event);

    private:
        Clock& clock;
        std::mutex enrolled; // guards events
        std::vector<juce::WaitableEvent*> events;
        std::atomic<bool> cutOff{false};
        std::atomic<int> inside{0}; // threads inside a call of the clock
        std::atomic<double> lastNow{0.0};
    };

    /** One port's thread ("MIDI output", "MIDI input"): runs the jobs
        handed to it one at a time, each a few calls into the driver, so
        that a call that does not return holds this thread only. Between
        jobs it runs the idle work (an input's delivery of what came) each
        time it is woken.

        Threads: the owner hands jobs over with call (waits through the
        clock, at most the limit) or post (does not wait); wake may come
        from any thread, the driver's callback included (it only signals an
        event). The queue is guarded by its lock. The thread is detached:
        it holds what its jobs hold, and ends once finish has been called
        and the queue is empty, however long a call keeps it.
    */
    class PortThread
    {
    public:
        PortThread (std::shared_ptr<ClockLink> clock, std::function<void()> idleWork);
        ~PortThread();

        /** Runs the job there and waits until it is done, at most the
            limit: false when it was not done by then (it runs on). */
        bool call (std::function<void()> job, double limitMs);
        /** Runs the job there after those handed over before it. */
        void post (std::function<void()> job);
        /** Asks for the idle work to run soon; any thread, the driver's
            callback included. */
        void wake();
        /** The thread ends once the jobs handed over have run. */
        void finish();
        /** True on the port's own thread. */
        bool isThisThread() const;

        /** Waits, on this thread, until woken or the time has passed: a
            job that waits for the driver (its callback wakes the thread). */
        void waitForWake (double milliseconds);
        ClockLink& getClock();

    private:
        struct State;
        std::shared_ptr<State> state;
    };
} // namespace winmm
} // namespace midi
