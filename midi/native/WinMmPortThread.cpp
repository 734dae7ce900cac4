#include "midi/native/WinMmPortThread.h"

#include <algorithm>
#include <thread>

namespace midi
{
namespace winmm
{
    namespace
    {
        // A SysEx message takes 10 bits a byte at MIDI's 31250 baud on a DIN
        // cable; USB devices take it faster. The margin covers the scheduler,
        // a USB bus shared with other devices and the Windows MIDI service's
        // hand-over between processes. For a 600-byte data message the limit
        // is 692 ms: a send that fails on it, and the update's end, still
        // come within 2 s of the pedal's loss.
        constexpr double wireMillisecondsPerByte = 10.0 * 1000.0 / 31250.0;
        constexpr double sendMarginMs = 500.0;
        // An idle port thread looks again this often whether it is to end.
        constexpr double idleLookMs = 1000.0;
        // How long a caller waits, outside the clock, for a call that returns at once.
        constexpr int handOverMs = 100;
        // After the service has gone, the longest a wait of a port thread takes.
        constexpr int waitAfterCutMs = 100;
    } // namespace

    double sendLimitMilliseconds (int bytes)
    {
        return bytes * wireMillisecondsPerByte + sendMarginMs;
    }

    //==============================================================================
    double ClockLink::now()
    {
        ++inside;
        if (! cutOff)
            lastNow = clock.now();
        --inside;
        return lastNow;
    }

    void ClockLink::sleep (int milliseconds)
    {
        ++inside;
        if (! cutOff)
        {
            clock.sleep (milliseconds);
            --inside;
            return;
        }
        --inside;
        juce::Thread::sleep (juce::jmin (milliseconds, waitAfterCutMs));
    }

    bool ClockLink::wait (juce::WaitableEvent& event, double milliseconds)
    {
        ++inside;
        if (! cutOff)
        {
            const bool signalled = clock.wait (event, milliseconds);
            --inside;
            return signalled;
        }
        --inside;
        return event.wait (milliseconds < 0.0 ? waitAfterCutMs : juce::jlimit (0, waitAfterCutMs, (int)milliseconds));
    }

    void ClockLink::cut()
    {
        cutOff = true;
        // A thread inside a wait leaves it when its event is signalled; one
        // woken leaves at once. Both are quick: the limit only guards
        // against a thread the system has stopped.
        for (int tries = 0; inside > 0 && tries < 1000; ++tries)
        {
            {
                const std::lock_guard<std::mutex> l (enrolled);
                for (auto* e : events)
                    e->signal();
            }
            juce::Thread::sleep (1);
        }
    }

    void ClockLink::enrol (juce::WaitableEvent& event)
    {
        const std::lock_guard<std::mutex> l (enrolled);
        events.push_back (&event);
    }

    void ClockLink::leave (juce::WaitableEvent& event)
    {
        const std::lock_guard<std::mutex> l (enrolled);
        events.erase (std::remove (events.begin(), events.end(), &event), events.end());
    }

    //==============================================================================
    struct PortThread::State
    {
        std::shared_ptr<ClockLink> clock;
        std::function<void()> idleWork;
        juce::WaitableEvent wake;
        std::mutex lock;
        std::deque<std::function<void()>> jobs; // guarded by lock
        bool finishing = false;                 // guarded by lock
        std::thread::id id;                     // set before the first job

        void run()
        {
            for (;;)
            {
                std::function<void()> job;
                {
                    const std::lock_guard<std::mutex> l (lock);
                    if (! jobs.empty())
                    {
                        job = std::move (jobs.front());
                        jobs.pop_front();
                    }
                    else if (finishing)
                    {
                        clock->leave (wake);
                        return;
                    }
                }

                if (job)
                {
                    job();
                    job = nullptr; // what it held goes here, before the next wait
                    continue;
                }

                if (idleWork)
                    idleWork();
                clock->wait (wake, idleLookMs);
            }
        }
    };

    PortThread::PortThread (std::shared_ptr<ClockLink> clock, std::function<void()> idleWork)
        : state (std::make_shared<State>())
    {
        state->clock = std::move (clock);
        state->idleWork = std::move (idleWork);
        state->clock->enrol (state->wake);
        std::thread thread ([s = state]
                            { s->run(); });
        state->id = thread.get_id();
        thread.detach();
    }

    PortThread::~PortThread()
    {
        finish();
    }

    bool PortThread::call (std::function<void()> job, double limitMs)
    {
        auto done = std::make_shared<juce::WaitableEvent> (true);
        post ([job = std::move (job), done]
              {
                  job();
                  done->signal(); });

        // A call that returns at once is waited for outside the clock: the
        // caller holds the clock meanwhile, so no time passes for a call
        // that takes none (a driver's normal answer). Only a slower one is
        // waited for through the clock, up to the limit.
        const double end = state->clock->now() + limitMs;
        if (done->wait (limitMs > 0.0 ? handOverMs : 0))
            return true;
        for (;;)
        {
            if (done->wait (0))
                return true;
            const double left = end - state->clock->now();
            if (left <= 0.0)
                return false;
            state->clock->wait (*done, left);
            if (done->wait (0))
                return true;
        }
    }

    void PortThread::post (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> l (state->lock);
            state->jobs.push_back (std::move (job));
        }
        state->wake.signal();
    }

    void PortThread::wake()
    {
        state->wake.signal();
    }

    void PortThread::finish()
    {
        {
            const std::lock_guard<std::mutex> l (state->lock);
            state->finishing = true;
        }
        state->wake.signal();
    }

    bool PortThread::isThisThread() const
    {
        return std::this_thread::get_id() == state->id;
    }

    void PortThread::waitForWake (double milliseconds)
    {
        state->clock->wait (state->wake, milliseconds);
    }

    ClockLink& PortThread::getClock()
    {
        return *state->clock;
    }
} // namespace winmm
} // namespace midi
