// The simulator build, fwupdater-sim, treated roughly: interrupted at random
// moments, flooded by its pedal, started twice, left by a pedal whose ports
// vanish in the middle of the upload, started without a display. Each run is
// a separate process under a private Xvfb display; what happened is read
// from its JSON report.

#include <gtest/gtest.h>

#include "Simulator.h"

#include <cstdlib>
#include <random>

namespace
{
    using e2e::disconnectedText;
    using e2e::failureText;
    using e2e::imageVersion;
    using e2e::interruptedText;
    using e2e::nothingMadeText;
    using e2e::successText;

    class Abuse : public e2e::SimulatorOnDisplayTest
    {
    };

    unsigned int seedForThisRun()
    {
        // The seed is printed, and FW_ABUSE_SEED replays a run.
        if (const auto* given = std::getenv ("FW_ABUSE_SEED"))
            return (unsigned int) std::strtoul (given, nullptr, 10);
        return std::random_device {}();
    }
} // namespace

// The rules for the exit code of an automatic run, whenever it ends: 0 only
// for an update that succeeded; 255 for the failure text, no pedal found, an
// interrupt between the erase message and the outcome, which leaves the pedal
// without working firmware, or an interrupt before the erase message, which
// sent nothing. A failure is recorded before its text is sent to the window,
// so a window showing a failure always ends with 255; the other way round,
// the text may still be on its way when the quit request overtakes it, so a
// 255 without the text needs a failure that had already happened in the
// pedal's world (its ports gone). A 0 never leaves the pedal erased: it sent
// the whole image.
TEST_F (Abuse, an_interrupt_at_random_moments_of_an_update_never_crashes_or_hangs_and_ends_with_the_exit_code_of_that_moment)
{
    ASSERT_TRUE (display.getName().isNotEmpty());

    const auto seed = seedForThisRun();
    std::printf ("seed %u (FW_ABUSE_SEED=%u replays it)\n", seed, seed);
    std::mt19937 random (seed);

    // The outcome of each run may turn on the identity window (the pedal not
    // found, 255): the test accepts it, so the runs may be fast.
    const juce::String scale { e2e::fastScale };
    constexpr int runsPerScenario = 12;

    for (const char* scenario : { "healthy", "vanishes-mid-upload" })
    {
        // One run without an interrupt measures how long the whole update
        // takes on this machine (about 1.6 s of real time at this scale,
        // more under load); the moments are spread over a little more, so
        // that some runs end by themselves before the interrupt.
        juce::uint32 wholeRun = 0;
        {
            report.getFile().deleteFile();
            auto process = start ({ "--autoupdate", "--time-scale", scale, "--pedal", scenario }, display.getName());
            process.waitForFile (report.getFile(), 30000);
            const auto up = juce::Time::getMillisecondCounter();
            ASSERT_TRUE (process.waitForExit (30000).has_value());
            wholeRun = juce::Time::getMillisecondCounter() - up;
        }
        std::uniform_int_distribution<int> moment (0, (int) wholeRun * 11 / 10);

        int ended0 = 0, ended255 = 0, endedByThemselves = 0;
        juce::uint32 slowestQuit = 0;

        for (int run = 0; run < runsPerScenario; ++run)
        {
            const int delay = moment (random);
            SCOPED_TRACE (juce::String (scenario) + ", run " + juce::String (run) + ", interrupt " + juce::String (delay) + " ms after the window");
            report.getFile().deleteFile();

            auto process = start ({ "--autoupdate", "--time-scale", scale, "--pedal", scenario }, display.getName());

            // The report appears once the window is up: by then the framework
            // has its interrupt handler in place (before, SIGINT would simply
            // end the process, as for any program still starting).
            ASSERT_TRUE (process.waitForFile (report.getFile(), 20000)) << "no window; ended with " << process.waitForExit (1000).value_or (-1);

            juce::Thread::sleep (delay);
            const bool interrupted = process.isRunning();
            const auto interruptedAt = juce::Time::getMillisecondCounter();
            process.interrupt();

            const auto status = process.waitForExit (15000);
            ASSERT_TRUE (status.has_value()) << "still running 15 s after the interrupt: a hang";
            if (interrupted)
                slowestQuit = std::max (slowestQuit, juce::Time::getMillisecondCounter() - interruptedAt);

            ASSERT_TRUE (*status == 0 || *status == 255) << "ended with " << *status << ": a crash or a signal";
            const auto outcome = read (status);
            ASSERT_TRUE (outcome.report.isObject());
            EXPECT_EQ ((int) outcome.report["exitCode"] & 0xff, *status);

            const bool failureShown = outcome.statusText() == failureText || outcome.statusText() == disconnectedText
                                      || outcome.statusText() == interruptedText || outcome.statusText() == nothingMadeText
                                      || outcome.device() == "Device: Not found";
            if (failureShown)
            {
                EXPECT_EQ (*status, 255);
            }
            if (*status == 255)
            {
                EXPECT_TRUE (failureShown || outcome.pedal ("mode") == "off") << outcome.statusText();
            }
            if (outcome.statusText() == successText)
            {
                EXPECT_EQ (*status, 0);
            }
            if (*status == 0)
            {
                EXPECT_EQ (outcome.firmware().size(), 517u);
            }
            if (outcome.statusText() == nothingMadeText)
            {
                EXPECT_EQ (outcome.firmware().size(), 0u);
            }

            ++(*status == 0 ? ended0 : ended255);
            endedByThemselves += interrupted ? 0 : 1;
        }

        std::printf ("%s: a whole run %u ms; %d runs, %d ended with 0, %d with 255, %d by themselves before the interrupt; slowest quit after an interrupt %u ms\n",
                     scenario, (unsigned) wholeRun, runsPerScenario, ended0, ended255, endedByThemselves, (unsigned) slowestQuit);
    }
}

TEST_F (Abuse, a_pedal_flooding_the_updater_with_foreign_sysex_and_stray_replies_is_still_updated)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    auto process = start ({ "--autoupdate", "--time-scale", e2e::windowedScale, "--pedal", "flood" }, display.getName());
    const auto run = read (process.waitForExit (60000));

    ASSERT_EQ (run.status, 0);
    EXPECT_EQ (run.statusText(), successText);
    EXPECT_TRUE ((bool) run.report["pedal"]["imageIntact"]);
    EXPECT_EQ (run.pedal ("dataMessagesWritten"), "515");
    EXPECT_EQ (run.pedal ("messagesLost"), "0");
    EXPECT_EQ (run.pedal ("version"), imageVersion);

    // The updater answered none of it: the pedal heard only identity
    // requests, the image and version requests.
    const int identity = run.count (0x00), image = run.count (0x51) + run.count (0x52), version = run.count (0x03);
    EXPECT_GE (identity, 2) << "one at start, at least one after the restart";
    EXPECT_EQ (image, 517);
    EXPECT_GE (version, 1);
    EXPECT_EQ ((int) run.report["received"].size(), identity + image + version);
    std::printf ("version requests until a clean answer: %d\n", version);
}

TEST_F (Abuse, a_second_instance_started_during_an_update_ends_with_255_and_the_update_goes_on_untouched)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    auto first = start ({ "--autoupdate", "--time-scale", e2e::windowedScale }, display.getName());

    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString() == e2e::updatingText
                                                           && (double) w["progress"] > 0.2; }, 30000))
        << "the upload is under way; ended with " << first.waitForExit (0).value_or (-1) << "; "
        << juce::JSON::toString (juce::JSON::parse (report.getFile())["window"]);

    const juce::File secondReport = juce::File::createTempFile (".json");
    for (const auto& arguments : { juce::StringArray { "--autoupdate" }, juce::StringArray() })
    {
        auto second = start (arguments, display.getName(), secondReport);
        EXPECT_EQ (second.waitForExit (10000), 255);
        EXPECT_TRUE (first.isRunning());

        // It never got as far as a window or a word to its own pedal.
        const auto secondRun = read (255, secondReport);
        EXPECT_EQ ((int) secondRun.report["exitCode"], -1);
        EXPECT_TRUE (secondRun.window().isVoid());
        EXPECT_EQ (secondRun.report["received"].size(), 0);
    }
    secondReport.deleteFile();

    const auto run = read (first.waitForExit (60000));
    ASSERT_EQ (run.status, 0);
    EXPECT_EQ (run.statusText(), successText);
    EXPECT_TRUE ((bool) run.report["pedal"]["imageIntact"]);
    EXPECT_EQ (run.pedal ("messagesLost"), "0");
    EXPECT_EQ (run.pedal ("version"), imageVersion);
    EXPECT_EQ (run.count (0x52), 516);
}

TEST_F (Abuse, a_pedal_whose_ports_vanish_mid_upload_ends_the_run_saying_it_was_disconnected_and_255)
{
    ASSERT_TRUE (display.getName().isNotEmpty());

    // Automatic: the run gives up and quits by itself.
    {
        auto process = start ({ "--autoupdate", "--time-scale", e2e::windowedScale, "--pedal", "vanishes-mid-upload" }, display.getName());
        const auto run = read (process.waitForExit (60000));

        ASSERT_EQ (run.status, 255);
        EXPECT_EQ ((int) run.report["exitCode"], -1);
        EXPECT_EQ (run.statusText(), disconnectedText);
        EXPECT_EQ (run.pedal ("mode"), "off");
        EXPECT_EQ (run.pedal ("dataMessagesWritten"), "258");
        EXPECT_EQ (run.pedal ("version"), "268578570") << "the pedal keeps its old firmware";
    }

    // Interactive: the failure text stays until the window is closed, and
    // closing it then ends with 255.
    report.getFile().deleteFile();
    auto process = start ({ "--time-scale", e2e::windowedScale, "--pedal", "vanishes-mid-upload" }, display.getName());
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return (bool) w["updateEnabled"]; }, 20000));

    ASSERT_TRUE (e2e::clickUpdateUntilBegun (display.getName(), report.getFile()));

    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString() == disconnectedText; }, 60000));
    // Stays open with the failure shown.
    juce::Thread::sleep (300);
    ASSERT_TRUE (process.isRunning());

    process.interrupt();
    const auto run = read (process.waitForExit (15000));
    EXPECT_EQ (run.status, 255);
    EXPECT_EQ (run.statusText(), disconnectedText);
}

TEST_F (Abuse, without_a_display_an_interactive_run_ends_with_255_instead_of_crashing)
{
    // A display number no server listens on: the framework finds no screen.
    // (An automatic run reports on the terminal instead: WithoutDisplay.)
    auto process = start ({}, ":65000");
    const auto run = read (process.waitForExit (20000));

    EXPECT_EQ (run.status, 255);
    EXPECT_TRUE (run.window().isVoid()) << "no window was made";
    // The pedal is asked for its identity before the display is tried (the
    // window's set-up runs during its identity window); nothing else reaches it.
    EXPECT_EQ (run.count (0x00), (int) run.report["received"].size()) << "only identity requests reached the pedal";
}
