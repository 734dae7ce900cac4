// The clocks: ManualClock, which the tests drive, and the threads it waits
// for; the simulator's ScaledClock; and the computer's clock, on real time.
// In fwtests.

#include <gtest/gtest.h>

#include "support/ManualClock.h"
#include "sim/ScaledClock.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
    /** Values written by other threads, read by the test. */
    template <typename T>
    class Log
    {
    public:
        void add (T value)
        {
            const std::lock_guard<std::mutex> l (lock);
            values.push_back (value);
        }

        std::vector<T> get() const
        {
            const std::lock_guard<std::mutex> l (lock);
            return values;
        }

    private:
        mutable std::mutex lock;
        std::vector<T> values;
    };

    double realMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

TEST (ManualClock, wakes_a_sleeping_worker_only_when_the_driver_moves_past_its_deadline)
{
    testing_support::ManualClock clock;
    Log<double> wakes;

    std::thread worker ([&] {
        for (int i = 0; i < 3; ++i)
        {
            clock.sleep (100);
            wakes.add (clock.now());
        }
    });

    ASSERT_TRUE (clock.awaitBlockedThreads (1));
    clock.advance (99);
    EXPECT_TRUE (wakes.get().empty());

    clock.advance (1);
    EXPECT_EQ (wakes.get(), (std::vector<double> { 100 }));

    clock.advance (1000);
    EXPECT_EQ (wakes.get(), (std::vector<double> { 100, 200, 300 }));
    EXPECT_EQ (clock.now(), 1100);
    worker.join();
}

TEST (ManualClock, ends_a_wait_early_when_an_action_or_another_thread_signals_the_event)
{
    testing_support::ManualClock clock;
    juce::WaitableEvent event;
    Log<std::pair<bool, double>> results;

    std::thread worker ([&] {
        for (int i = 0; i < 3; ++i)
        {
            const bool signalled = clock.wait (event, 1000);
            results.add ({ signalled, clock.now() });
        }
    });

    // By an action of the clock.
    ASSERT_TRUE (clock.awaitBlockedThreads (1));
    clock.schedule (300, [&] { event.signal(); });
    clock.advance (400);
    ASSERT_EQ (results.get().size(), 1u);
    EXPECT_EQ (results.get()[0], std::make_pair (true, 300.0));

    // By a thread the clock knows nothing of, with time standing still: a
    // stop request.
    ASSERT_TRUE (clock.awaitBlockedThreads (1));
    std::thread ([&] { event.signal(); }).join();
    const auto start = realMs();
    while (results.get().size() < 2 && realMs() < start + 5000)
        std::this_thread::yield();
    ASSERT_EQ (results.get().size(), 2u);
    EXPECT_EQ (results.get()[1], std::make_pair (true, 400.0));

    // Nobody signals: the wait times out at its deadline.
    ASSERT_TRUE (clock.awaitBlockedThreads (1));
    clock.advance (2000);
    ASSERT_EQ (results.get().size(), 3u);
    EXPECT_EQ (results.get()[2], std::make_pair (false, 1400.0));
    worker.join();
}

TEST (ManualClock, runs_actions_on_its_own_thread_in_time_order_past_ones_first_and_equal_times_in_order_of_scheduling)
{
    testing_support::ManualClock clock;
    Log<std::pair<juce::String, double>> ran;
    const auto testThread = std::this_thread::get_id();
    std::atomic<bool> onTestThread { false };

    const auto record = [&] (juce::String name) {
        return [&, name] {
            onTestThread = onTestThread || std::this_thread::get_id() == testThread;
            ran.add ({ name, clock.now() });
        };
    };

    clock.schedule (30, record ("c"));
    clock.schedule (10, record ("a"));
    clock.schedule (10, record ("b"));
    clock.schedule (20, [&] {
        ran.add ({ "at 20", clock.now() });
        clock.schedule (20, record ("scheduled at 20 for 20"));
        clock.schedule (5, record ("scheduled at 20 for 5"));
    });

    clock.advance (100);

    const std::vector<std::pair<juce::String, double>> expected {
        { "a", 10 }, { "b", 10 }, { "at 20", 20 }, { "scheduled at 20 for 5", 20 }, { "scheduled at 20 for 20", 20 }, { "c", 30 }
    };
    EXPECT_EQ (ran.get(), expected);
    EXPECT_FALSE (onTestThread);
    EXPECT_FALSE (clock.advanceToNextDeadline());
    EXPECT_EQ (clock.now(), 100);
}

TEST (ManualClock, lets_the_driver_sleep_and_wait_by_moving_time_itself)
{
    testing_support::ManualClock clock;
    juce::WaitableEvent event;
    std::vector<double> ran;

    clock.schedule (100, [&] { ran.push_back (clock.now()); });
    clock.sleep (250);
    EXPECT_EQ (ran, std::vector<double> { 100 });
    EXPECT_EQ (clock.now(), 250);

    clock.schedule (400, [&] { event.signal(); });
    EXPECT_TRUE (clock.wait (event, 1000));
    EXPECT_EQ (clock.now(), 400);

    EXPECT_FALSE (clock.wait (event, 300));
    EXPECT_EQ (clock.now(), 700);
}

TEST (ManualClock, waits_for_a_woken_thread_to_block_again_or_end_before_anything_else_falls_due)
{
    testing_support::ManualClock clock;
    Log<juce::String> order;

    /** A worker as the Downloader's is: a juce::Thread. */
    struct Worker final : public juce::Thread
    {
        Worker (testing_support::ManualClock& c, Log<juce::String>& o)
            : juce::Thread ("worker")
            , clock (c)
            , order (o) {}

        void run() override
        {
            clock.sleep (100);
            juce::Thread::sleep (30); // real work, in real time
            order.add ("worker's work after its sleep");
            clock.sleep (49);
            juce::Thread::sleep (30);
            order.add ("worker's last work");
        }

        testing_support::ManualClock& clock;
        Log<juce::String>& order;
    } worker (clock, order);

    worker.startThread();
    ASSERT_TRUE (clock.awaitBlockedThreads (1));
    clock.schedule (100, [&] { order.add ("action at 100"); });
    clock.schedule (150, [&] { order.add ("action at 150"); });
    clock.schedule (151, [&] { order.add ("action at 151"); });

    const auto start = realMs();
    clock.advance (200);
    const auto realTime = realMs() - start;

    const std::vector<juce::String> expected {
        "worker's work after its sleep", "action at 100", "worker's last work", "action at 150", "action at 151"
    };
    EXPECT_EQ (order.get(), expected);
    EXPECT_LT (realTime, 500) << "the thread's end must release the clock at once";
    EXPECT_TRUE (worker.waitForThreadToExit (5000));
}

TEST (ManualClock, runs_until_a_predicate_holds_delivering_messages_between_deadlines)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing_support::ManualClock clock;
    bool delivered = false;

    clock.schedule (1000, [&] { juce::MessageManager::callAsync ([&] { delivered = true; }); });

    EXPECT_TRUE (clock.runUntil ([&] { return delivered; }));
    EXPECT_EQ (clock.now(), 1000);

    EXPECT_FALSE (clock.runUntil ([] { return false; }, 5000));
    EXPECT_EQ (clock.now(), 6000);
}

TEST (ManualClock, delivers_what_a_thread_posted_before_its_pause_before_it_moves_time)
{
    // A worker reports and pauses for its next step; under load its report
    // can come after runUntil has delivered the queue and its pause before
    // runUntil moves time: the report is still delivered at the time it was
    // made. The predicate lets the worker go and waits for its pause, so
    // that the report comes at exactly that moment.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing_support::ManualClock clock;
    juce::WaitableEvent go;
    std::atomic<bool> delivered { false };
    std::thread worker ([&] {
        go.wait();
        juce::MessageManager::callAsync ([&] { delivered = true; });
        clock.sleep (2000);
    });

    bool first = true;
    EXPECT_TRUE (clock.runUntil ([&] {
        if (std::exchange (first, false))
        {
            go.signal();
            EXPECT_TRUE (clock.awaitBlockedThreads (1));
        }
        return delivered.load();
    }));
    EXPECT_EQ (clock.now(), 0.0);

    clock.advance (2000);
    worker.join();
}

TEST (ManualClock, waits_for_a_watched_thread_however_slowly_it_reaches_its_first_pause)
{
    // A worker started by a message that runUntil delivers, slower to reach
    // the clock than runUntil's grace for threads it was not told of.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing_support::ManualClock clock;
    std::atomic<double> wokeAt { -1.0 };

    struct Worker final : public juce::Thread
    {
        Worker (testing_support::ManualClock& c, std::atomic<double>& w)
            : juce::Thread ("worker")
            , clock (c)
            , wokeAt (w) {}

        void run() override
        {
            juce::Thread::sleep (300); // a slow start, in real time
            clock.wait (stop, 500);
            wokeAt = clock.now();
        }

        testing_support::ManualClock& clock;
        std::atomic<double>& wokeAt;
        juce::WaitableEvent stop;
    } worker (clock, wokeAt);

    clock.watch (worker);
    juce::MessageManager::callAsync ([&] { worker.startThread(); });

    EXPECT_TRUE (clock.runUntil ([&] { return wokeAt.load() >= 0.0; }));
    EXPECT_EQ (wokeAt.load(), 500.0) << "time stood still until the worker's first pause";
    worker.stop.signal();
    EXPECT_TRUE (worker.waitForThreadToExit (5000));
}

TEST (ScaledClock, runs_actions_in_order_on_its_thread_and_pauses_scaled_time)
{
    sim::ScaledClock clock (0.01);
    Log<int> ran;
    juce::WaitableEvent done;

    const auto start = clock.now();
    clock.schedule (start + 200, [&] { ran.add (2); done.signal(); });
    clock.schedule (start + 100, [&] { ran.add (1); });

    EXPECT_TRUE (clock.wait (done, 10000));
    EXPECT_GE (clock.now() - start, 200);
    EXPECT_EQ (ran.get(), (std::vector<int> { 1, 2 }));

    const auto beforeSleep = clock.now();
    clock.sleep (500); // 5 ms of real time
    EXPECT_GE (clock.now() - beforeSleep, 500);
}

// The pedal must never get less than its pause: the computer's clock may end
// a wait late, never early, including the fractions of a millisecond that
// Windows' own waits cannot count; nor late by the timer's tick, which would
// stretch every data gap (docs/PLATFORMS.md, "Pauses on Windows"). A clock
// that ends its pauses on the tick is late on every try; a loaded machine (a
// sanitizer, other programs) wakes a thread late on many tries, but not on
// hundreds in a row: each length is tried until a wait and a sleep have each
// ended less than a tick late.
TEST (ComputersClock, never_ends_a_wait_or_a_sleep_early_and_takes_a_signal_at_once)
{
    using namespace std::chrono;
    juce::WaitableEvent event;
    const auto msLeft = [] (steady_clock::time_point end) { return duration<double, std::milli> (end - steady_clock::now()).count(); };
    constexpr int maxTries = 300;
    constexpr double lateByTheTick = 1.0;

    for (const auto length : { 0.3, 1.7, 3.4, 4.6, 12.5 })
    {
        bool waitOnTime = false, sleepOnTime = false;
        int tries = 0;
        for (; tries < maxTries && ! (waitOnTime && sleepOnTime); ++tries)
        {
            const auto waitEnd = steady_clock::now() + microseconds ((juce::int64) (length * 1000.0));
            EXPECT_FALSE (runtime::waitUntil (event, waitEnd)) << length << " ms";
            const auto waitLeft = msLeft (waitEnd);
            EXPECT_LE (waitLeft, 0.0) << length << " ms";
            waitOnTime = waitOnTime || -waitLeft < lateByTheTick;

            const auto sleepEnd = steady_clock::now() + microseconds ((juce::int64) (length * 1000.0));
            runtime::sleepUntil (sleepEnd);
            const auto sleepLeft = msLeft (sleepEnd);
            EXPECT_LE (sleepLeft, 0.0) << length << " ms";
            sleepOnTime = sleepOnTime || -sleepLeft < lateByTheTick;
        }
        EXPECT_TRUE (waitOnTime) << "all " << tries << " waits of " << length << " ms ended late";
        EXPECT_TRUE (sleepOnTime) << "all " << tries << " sleeps of " << length << " ms ended late";
    }

    sim::ScaledClock scaled (0.01);
    const auto beforeSleep = scaled.now();
    scaled.sleep (30); // 0.3 ms of real time
    EXPECT_GE (scaled.now() - beforeSleep, 30);

    const auto started = steady_clock::now();
    std::thread signaller ([&] { event.signal(); });
    EXPECT_TRUE (runtime::waitUntil (event, started + seconds (10)));
    EXPECT_LT (steady_clock::now() - started, seconds (5));
    signaller.join();
}
