/*
 * Checks a log that appends time-stamped lines to a file, using a clock that is moved by hand so
 * the stamps are predictable. One test writes from two threads, lets the log go out of scope and
 * then reads the file back, and the other gives the log a path it cannot open.
 */
#include <gtest/gtest.h>

#include "midi/RunLog.h"
#include "sim/ManualClock.h"

#include <thread>

TEST (TheRunLog, appends_every_line_from_every_thread_stamped_with_the_runs_clock_in_the_order_kept)
{
    juce::TemporaryFile file (".log");
    ASSERT_TRUE (file.getFile().replaceWithText ("an earlier run\n"));

    sim::ManualClock clock;
    {
        midi::RunLog log (file.getFile(), clock);
        ASSERT_TRUE (log.openedOk());

        clock.advance (1234.5);
        log.add ("first");
        std::thread other ([&log]
                           {
                               for (int i = 0; i < 100; ++i)
                                   log.add ("from another thread " + juce::String (i)); });
        // Joining before the last line is added fixes the order, so the thread's 100 lines must
        // stand at indexes 2 to 101.
        other.join();
        log.add ("last");
    }

    juce::StringArray lines;
    lines.addLines (file.getFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 1 + 102);
    EXPECT_EQ (lines[0], "an earlier run");
    // "YYYY-MM-DD hh:mm:ss.mmm", then the clock's milliseconds, then the text.
    EXPECT_TRUE (lines[1].matchesWildcard ("20*-*-* *:*:*.*     1234.500 first", false)) << lines[1];
    EXPECT_EQ (lines[1].indexOf ("1234.500"), 28) << "a fixed-width date and time";
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (lines[2 + i].endsWith (" from another thread " + juce::String (i))) << lines[2 + i];
    EXPECT_TRUE (lines[102].endsWith ("1234.500 last")) << lines[102];
}

TEST (TheRunLog, says_so_when_its_file_cannot_be_opened)
{
    sim::ManualClock clock;
    midi::RunLog log (juce::File ("/nonexistent-folder/run.log"), clock);
    EXPECT_FALSE (log.openedOk());
    log.add ("goes nowhere"); // and does not crash
}
