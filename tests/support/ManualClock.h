#pragma once

#include "sim/SimClock.h"

#include <memory>
#include <vector>

namespace testing_support
{
    /** A clock the test drives: a small discrete-event simulation, so that a
        test of threaded code covers minutes of the protocol in milliseconds
        of real time, with the same outcome on every run.

        @code
        ManualClock clock;            // this thread is the driver
        downloader::Downloader downloader (&hub, &ports, clock);
        clock.watch (downloader);     // its worker starts inside runUntil
        downloader.searchFor (0x39);
        ASSERT_TRUE (clock.runUntil ([&] { return hub.count (message::DeviceFound::code) == 1; }));
        @endcode

        The thread that creates the clock is its driver (in the tests the
        message thread too). Time stands still until the driver moves it:
        with advance(), advanceToNextDeadline() and runUntil(), and with its
        own sleep() and wait(). A sleep or wait on any other thread blocks
        until then. The rules that make the results deterministic:
        - Things fall due in order of time, equal times in the order they
          were registered. The clock's own thread takes them one at a time:
          it runs an action, or wakes a sleep or wait and waits until that
          thread blocks in the clock again or ends. Actions already due run
          without the driver once no woken thread still runs; a thread that
          schedules one counts as running until it blocks or ends.
        - A wait also ends when its event is signalled: by an action, by the
          driver (before time moves) or by another thread (within a
          millisecond of real time).
        - Driven threads make every pause through the clock: one that blocks
          elsewhere holds the clock up to a second of real time.
        - A thread the clock has not met yet is not waited for: start threads
          while nothing is about to fall due, or name them with watch().
        - runUntil delivers what a thread posted before it paused, before
          time moves on. Actions must not pause on the clock (it returns at
          once).
        - With CodeUnderTest::onDriver, actions run only inside the driver's
          calls, and a pause of the driver ends at its deadline before what
          falls due at that time: what a device sends arrives while the code
          pauses, never between its pause and its look at what came.

        Destroying the clock releases every blocked sleep and wait and drops
        the actions not yet run.
    */
    class ManualClock final : public sim::SimClock
    {
    public:
        enum class CodeUnderTest
        {
            onOtherThreads,
            onDriver
        };

        explicit ManualClock (CodeUnderTest where = CodeUnderTest::onOtherThreads);
        ~ManualClock() override;

        double now() override;
        void sleep (int milliseconds) override;
        bool wait (juce::WaitableEvent& event, double milliseconds) override;
        void schedule (double atMilliseconds, std::function<void()> action) override;

        //==============================================================================
        // The driver's controls: call them on the thread that created the clock.

        /** Moves time forward by the given amount, letting everything that
            falls due on the way happen, in order. */
        void advance (double milliseconds);

        /** Moves time to the next thing that falls due and lets it happen;
            false, with time unchanged, when nothing is pending. */
        bool advanceToNextDeadline();

        /** Alternates delivering the JUCE messages queued on this thread
            (when a MessageManager exists and this is its thread) with
            advancing to the next deadline, until the predicate holds. False
            when it does not hold by the given amount of virtual time. When
            nothing at all is pending, it gives other threads a short moment of
            real time to start something, then jumps to the limit. */
        bool runUntil (const std::function<bool()>& predicate, double maxVirtualMilliseconds = 3600.0 * 1000.0);

        /** Waits, in real time, until at least the given number of other
            threads are blocked in this clock's sleep or wait: lets a test
            know that a thread it has just started has reached its first
            pause. False after the real-time limit. */
        bool awaitBlockedThreads (int count, int realTimeLimitMilliseconds = 5000);

        /** Names a thread that pauses on this clock, so that the driver's
            controls wait, in real time, for it to meet the clock whenever it
            has been started: a worker that a message starts inside runUntil
            then gets its first pause at the time it was started, however
            slow the machine is to run it. The thread object must outlive
            the driver's use of the clock. */
        void watch (const juce::Thread& thread);

        /** Every sleep asked of the clock, on any thread, in order. */
        std::vector<int> sleeps() const;
        void forgetSleeps();

        /** True on the driver thread. */
        bool isDriverThread() const;

        struct State;

    private:
        std::shared_ptr<State> state;
    };
} // namespace testing_support
