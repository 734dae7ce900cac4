#include "support/ManualClock.h"
#include "support/MessagePump.h"
#include "support/native/ThreadEnd.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace testing_support
{
    namespace
    {
        using Lock = std::unique_lock<std::mutex>;

        constexpr double never = std::numeric_limits<double>::infinity();

        // How long the clock waits, in real time, for a woken thread that
        // does not come back to it.
        constexpr double lostThreadAfterMs = 1000.0;

        // How long runUntil gives other threads to start something when
        // nothing at all is pending.
        constexpr int graceWhenIdleMs = 100;

        // How long the driver waits, in real time, for a watched thread that
        // has started to meet the clock: a safety limit that no thread on
        // its way to its first pause comes near, however loaded the machine.
        constexpr double startingThreadLimitMs = 30000.0;

        double realMs() { return juce::Time::getMillisecondCounterHiRes(); }
    } // namespace

    struct ManualClock::State : std::enable_shared_from_this<State>
    {
        using Key = std::pair<double, juce::uint64>; // time, then order of registration

        /** A sleep or wait of a thread other than the driver; lives on that
            thread's stack while it is registered. */
        struct Waiter
        {
            Key due;
            juce::WaitableEvent* event; // null for a sleep
            std::thread::id thread;
            bool done = false;
            bool signalled = false;
        };

        // Everything below is guarded by lock.
        std::mutex lock;
        std::condition_variable changed;
        double virtualNow = 0.0;
        juce::uint64 nextSequence = 0;
        juce::uint64 activity = 0;
        std::map<Key, std::function<void()>> actions;
        std::vector<Waiter*> waiters;
        std::map<std::thread::id, double> running; // threads to wait for, with the real time they started running
        std::vector<const juce::Thread*> watched;  // threads the driver said will pause on the clock
        std::set<juce::Thread::ThreadID> met;      // threads that have paused or scheduled here, until they end
        std::vector<int> sleepsAsked;
        bool executing = false;
        bool closing = false;
        bool driverInside = false; // the driver is in settle(): actions may run

        // Written once before the clock thread starts.
        bool codeOnDriver = false;
        std::thread::id driver;
        std::thread::id clockThreadId;
        std::thread clockThread;

        //==============================================================================
        // All helpers below expect the lock to be held.

        std::optional<Key> firstAction() const
        {
            if (actions.empty())
                return std::nullopt;
            return actions.begin()->first;
        }

        Waiter* firstTimedWaiter() const
        {
            Waiter* first = nullptr;
            for (auto* w : waiters)
                if (! w->done && w->due.first != never && (first == nullptr || w->due < first->due))
                    first = w;
            return first;
        }

        /** The time of the next thing to fall due, if any. */
        std::optional<double> nextTime() const
        {
            std::optional<double> t;
            if (auto a = firstAction())
                t = a->first;
            if (auto* w = firstTimedWaiter())
                if (! t || w->due.first < *t)
                    t = w->due.first;
            return t;
        }

        bool hasDueItem() const
        {
            const auto t = nextTime();
            return t && *t <= virtualNow;
        }

        void markRunning (std::thread::id thread)
        {
            if (thread != driver && thread != clockThreadId)
                running[thread] = realMs();
        }

        void resolve (Waiter& w, bool signalled)
        {
            w.done = true;
            w.signalled = signalled || (w.event != nullptr && w.event->wait (0));
            markRunning (w.thread);
            changed.notify_all();
        }

        /** Hands signals that arrived to the waits they end. */
        void pollWaiterEvents()
        {
            for (auto* w : waiters)
                if (! w->done && w->event != nullptr && w->event->wait (0))
                    resolve (*w, true);
        }

        void forgetLostThreads()
        {
            const auto limit = realMs() - lostThreadAfterMs;
            for (auto i = running.begin(); i != running.end();)
                i = i->second < limit ? running.erase (i) : std::next (i);
        }

        bool isQuiet() const { return ! executing && running.empty() && ! hasDueItem(); }

        /** A watched thread that runs and has not met the clock yet: one just
            started, on its way to its first pause. */
        bool hasStartingThread() const
        {
            for (auto* t : watched)
                if (t->isThreadRunning() && met.count (t->getThreadId()) == 0)
                    return true;
            return false;
        }

        void meet()
        {
            met.insert (juce::Thread::getCurrentThreadId());
        }

        /** Driver: waits until everything due has happened, every woken
            thread has blocked again and every watched thread that has started
            has met the clock. */
        void settle (Lock& l)
        {
            const auto start = realMs();
            driverInside = true;
            changed.notify_all();
            for (;;)
            {
                pollWaiterEvents();
                forgetLostThreads();
                if (isQuiet() && (! hasStartingThread() || realMs() - start > startingThreadLimitMs))
                    break;
                changed.wait_for (l, std::chrono::milliseconds (2));
            }
            driverInside = false;
        }

        void moveTo (double t)
        {
            if (t > virtualNow)
            {
                virtualNow = t;
                changed.notify_all();
            }
        }

        void advanceTo (Lock& l, double target)
        {
            for (;;)
            {
                settle (l);
                const auto next = nextTime();
                if (! next || *next > target)
                {
                    moveTo (target);
                    return;
                }
                moveTo (*next);
            }
        }

        //==============================================================================
        void runClockThread()
        {
            Lock l (lock);

            while (! closing)
            {
                forgetLostThreads();

                if (running.empty() && hasDueItem() && (driverInside || ! codeOnDriver))
                {
                    auto* w = firstTimedWaiter();
                    const auto a = firstAction();

                    if (w != nullptr && (! a || w->due < *a))
                    {
                        resolve (*w, false);
                        continue;
                    }

                    auto action = std::move (actions.begin()->second);
                    actions.erase (actions.begin());
                    executing = true;

                    l.unlock();
                    action();
                    action = nullptr;
                    l.lock();

                    executing = false;
                    pollWaiterEvents();
                    changed.notify_all();
                    continue;
                }

                if (running.empty())
                    changed.wait (l);
                else
                    changed.wait_for (l, std::chrono::milliseconds (5));
            }
        }

        //==============================================================================
        void threadEnded (std::thread::id thread, juce::Thread::ThreadID juceThread)
        {
            const std::lock_guard<std::mutex> l (lock);
            running.erase (thread);
            met.erase (juceThread);
            changed.notify_all();
        }

        /** Lets the clock hear when the calling thread ends. */
        void watchCallingThread();

        /** Sleep or wait of a thread other than the driver. */
        bool block (juce::WaitableEvent* event, double milliseconds)
        {
            watchCallingThread();
            const auto self = std::this_thread::get_id();

            Lock l (lock);
            meet();
            changed.notify_all();

            if (event != nullptr && event->wait (0))
                return true;
            if (closing || (event == nullptr && milliseconds <= 0) || milliseconds == 0)
                return false;

            Waiter w { { milliseconds < 0 ? never : virtualNow + milliseconds, nextSequence++ }, event, self };
            waiters.push_back (&w);
            running.erase (self);
            ++activity;
            changed.notify_all();

            while (! w.done)
            {
                if (closing)
                {
                    resolve (w, false);
                    break;
                }

                if (event == nullptr)
                {
                    changed.wait (l);
                }
                else
                {
                    // Signals from threads the clock does not hear about are
                    // polled for.
                    changed.wait_for (l, std::chrono::milliseconds (1));
                    if (! w.done && event->wait (0))
                        resolve (w, true);
                }
            }

            waiters.erase (std::find (waiters.begin(), waiters.end(), &w));
            return w.signalled;
        }
    };

    ThreadEndNotifier::~ThreadEndNotifier()
    {
        for (auto& c : clocks)
            if (auto state = c.lock())
                state->threadEnded (thread, juceThread);
    }

    void ManualClock::State::watchCallingThread()
    {
        auto& clocks = notifierOfCallingThread().clocks;
        clocks.erase (std::remove_if (clocks.begin(), clocks.end(), [] (auto& c) { return c.expired(); }), clocks.end());

        for (auto& c : clocks)
            if (c.lock().get() == this)
                return;

        clocks.push_back (weak_from_this());
    }

    //==============================================================================
    ManualClock::ManualClock (CodeUnderTest where)
        : state (std::make_shared<State>())
    {
        state->codeOnDriver = where == CodeUnderTest::onDriver;
        state->driver = std::this_thread::get_id();
        state->clockThread = std::thread ([s = state.get()] { s->runClockThread(); });
        const std::lock_guard<std::mutex> l (state->lock);
        state->clockThreadId = state->clockThread.get_id();
    }

    ManualClock::~ManualClock()
    {
        {
            const std::lock_guard<std::mutex> l (state->lock);
            state->closing = true;
            for (auto* w : state->waiters)
                if (! w->done)
                    state->resolve (*w, false);
            state->changed.notify_all();
        }

        state->clockThread.join();

        const std::lock_guard<std::mutex> l (state->lock);
        state->actions.clear();
    }

    bool ManualClock::isDriverThread() const
    {
        return std::this_thread::get_id() == state->driver;
    }

    double ManualClock::now()
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->virtualNow;
    }

    void ManualClock::schedule (double atMilliseconds, std::function<void()> action)
    {
        const auto self = std::this_thread::get_id();
        const bool other = self != state->driver && self != state->clockThreadId;
        if (other)
            state->watchCallingThread();

        const std::lock_guard<std::mutex> l (state->lock);
        if (state->closing)
            return;

        state->actions.emplace (State::Key { atMilliseconds, state->nextSequence++ }, std::move (action));
        if (other)
        {
            state->markRunning (self);
            state->meet();
        }
        ++state->activity;
        state->changed.notify_all();
    }

    void ManualClock::leave()
    {
        const std::lock_guard<std::mutex> l (state->lock);
        state->running.erase (std::this_thread::get_id());
        state->changed.notify_all();
    }

    std::vector<int> ManualClock::sleeps() const
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->sleepsAsked;
    }

    void ManualClock::forgetSleeps()
    {
        const std::lock_guard<std::mutex> l (state->lock);
        state->sleepsAsked.clear();
    }

    void ManualClock::sleep (int milliseconds)
    {
        const auto self = std::this_thread::get_id();
        {
            const std::lock_guard<std::mutex> l (state->lock);
            state->sleepsAsked.push_back (milliseconds);
        }

        if (self == state->clockThreadId)
        {
            jassertfalse; // actions must not pause the clock's own thread
            return;
        }

        if (self != state->driver)
        {
            auto keepAlive = state;
            keepAlive->block (nullptr, milliseconds);
            return;
        }

        if (! state->codeOnDriver)
        {
            if (milliseconds > 0)
                advance (milliseconds);
            return;
        }

        // The pause ends before what falls due at its very end.
        Lock l (state->lock);
        const double end = state->virtualNow + juce::jmax (0, milliseconds);
        for (;;)
        {
            state->settle (l);
            const auto next = state->nextTime();
            if (! next || *next >= end)
                break;
            state->moveTo (*next);
        }
        state->moveTo (end);
    }

    bool ManualClock::wait (juce::WaitableEvent& event, double milliseconds)
    {
        const auto self = std::this_thread::get_id();

        if (self == state->clockThreadId)
        {
            jassertfalse; // actions must not pause the clock's own thread
            return event.wait (0);
        }

        if (self != state->driver)
        {
            auto keepAlive = state;
            return keepAlive->block (&event, milliseconds);
        }

        Lock l (state->lock);
        const double deadline = milliseconds < 0 ? never : state->virtualNow + milliseconds;

        for (;;)
        {
            state->settle (l);

            if (event.wait (0))
                return true;
            if (state->virtualNow >= deadline)
                return false;

            const auto next = state->nextTime();
            if (next && (*next < deadline || (*next == deadline && ! state->codeOnDriver)))
            {
                state->moveTo (*next);
            }
            else if (deadline != never)
            {
                state->moveTo (deadline);
                if (state->codeOnDriver)
                    return event.wait (0); // what falls due now belongs to the driver's next call
            }
            else
                state->changed.wait_for (l, std::chrono::milliseconds (1)); // only another thread can help now
        }
    }

    void ManualClock::advance (double milliseconds)
    {
        jassert (isDriverThread());
        Lock l (state->lock);
        state->advanceTo (l, state->virtualNow + juce::jmax (0.0, milliseconds));
        state->settle (l);
    }

    bool ManualClock::advanceToNextDeadline()
    {
        jassert (isDriverThread());
        Lock l (state->lock);
        state->settle (l);

        const auto next = state->nextTime();
        if (! next)
            return false;

        state->moveTo (*next);
        state->settle (l);
        return true;
    }

    void ManualClock::watch (const juce::Thread& thread)
    {
        jassert (isDriverThread());
        const std::lock_guard<std::mutex> l (state->lock);
        state->watched.push_back (&thread);
    }

    bool ManualClock::awaitBlockedThreads (int count, int realTimeLimitMilliseconds)
    {
        Lock l (state->lock);
        return state->changed.wait_for (l, std::chrono::milliseconds (realTimeLimitMilliseconds), [&] {
            int blocked = 0;
            for (auto* w : state->waiters)
                blocked += w->done ? 0 : 1;
            return blocked >= count;
        });
    }

    bool ManualClock::runUntil (const std::function<bool()>& predicate, double maxVirtualMilliseconds)
    {
        jassert (isDriverThread());

        const double limit = now() + juce::jmax (0.0, maxVirtualMilliseconds);

        const auto settle = [this] {
            Lock l (state->lock);
            state->settle (l);
        };

        for (;;)
        {
            // What fell due may have posted messages, and what they do may
            // set more going.
            settle();
            const auto activityBeforeDelivery = [this] {
                const std::lock_guard<std::mutex> l (state->lock);
                return state->activity;
            }();
            deliverAll();
            settle();

            if (predicate())
                return true;

            Lock l (state->lock);

            // A thread that posted a message and then paused here after the
            // delivery began (a worker that reports and waits for its next
            // step) may have posted it too late for the delivery: it is
            // delivered, and the predicate asked again, before time moves.
            if (state->activity != activityBeforeDelivery)
                continue;

            const auto next = state->nextTime();

            if (next && *next <= limit)
            {
                state->moveTo (*next);
                continue;
            }

            if (state->virtualNow >= limit)
                return false;

            if (next)
            {
                state->moveTo (limit);
                continue;
            }

            // Nothing pending: a thread just started may be about to
            // schedule or sleep; if none does, nothing will ever happen.
            const auto before = state->activity;
            state->changed.wait_for (l, std::chrono::milliseconds (graceWhenIdleMs),
                                     [&] { return state->activity != before || ! state->running.empty(); });
            if (state->activity == before && state->running.empty())
                state->moveTo (limit);
        }
    }
} // namespace testing_support
