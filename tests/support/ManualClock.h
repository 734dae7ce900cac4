#pragma once

#include "sim/SimClock.h"

#include <memory>
#include <vector>

namespace testing_support
{
    /** A clock the test drives: a small discrete-event simulation, so that a
        test of threaded code covers minutes of the protocol in milliseconds
        of real time, with the same outcome on every run.

        The thread that creates the clock is its driver; in the tests that is
        the test thread, which is also the JUCE message thread. The rules:

        - Time stands still until the driver moves it. It moves it with
          advance(), advanceToNextDeadline() and runUntil(), and with its own
          sleep() and wait(), which advance virtual time themselves: to the
          deadline, or until the event is signalled.
        - Things fall due in order of their time, equal times in the order
          they were registered: scheduled actions, and the deadlines of other
          threads' sleeps and waits. The clock's own thread takes them one at
          a time: an action runs there (now() equals its time); a sleep or
          wait that falls due is woken, and the clock then waits until that
          thread has blocked in the clock again (sleep or wait) or has ended,
          before it takes the next one. That is what makes the results
          deterministic.
        - sleep() and wait() on any other thread block until the driver has
          moved time past their deadline. A wait also ends when its event is
          signalled: by an action (noticed right after the action), by the
          driver (noticed before time moves) or by any other thread, such as
          a stop request (noticed within a millisecond of real time).
        - Actions due at or before now() run promptly on the clock's thread,
          without the driver, as soon as no thread the clock has woken is
          still running. A thread that schedules an action counts as running
          until it blocks in the clock or ends.
        - Threads driven by this clock must make every pause through it. A
          thread that, once woken, blocks elsewhere (a plain Thread::sleep, a
          lock held by the driver) holds the clock up to one second of real
          time, after which the clock stops waiting for it.
        - A thread the clock has not met yet (one just started, before its
          first sleep, wait or schedule) is not waited for, unless the driver
          has named it with watch(): start other threads while nothing else
          is about to fall due, as a test naturally does. A thread started
          out of the driver's sight (by a message runUntil delivers) must be
          watched, or a slow start lets time move on without it.
        - runUntil delivers what a thread posted before it paused here before
          it moves time on, however late in the delivery the pause came.
        - Actions must not sleep or wait on the clock: there it returns at
          once.
        - Code under test may also run on the driver itself, as the port
          layer's does in its own tests (CodeUnderTest::onDriver). Then
          actions run only while the driver is in one of the clock's calls,
          and a sleep or wait of the driver ends at its deadline before what
          falls due at that very time, which happens at the driver's next
          call: what a device sends arrives while the code pauses, never
          between its pause and its look at what came.
        - sleeps() tells every pause asked for.

        When the clock is destroyed, sleeps and waits still blocked in it
        return at once, and actions not yet run are dropped.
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

        /** The calling thread, which the clock has woken or which has
            scheduled here, now waits outside the clock for work that another
            thread hands it (a port's sender thread between two driver
            calls): the clock stops waiting for it, as for a thread that has
            blocked in it. The thread that hands it work must be one the
            clock waits for, so that time holds until the work is done. */
        void leave();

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
