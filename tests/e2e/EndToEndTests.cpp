// The simulator build, fwupdater-sim, run as a separate process under a
// private Xvfb display against its simulated pedal; what happened is read
// from the JSON report it writes at the end.

#include <gtest/gtest.h>

#include "Simulator.h"
#include "model/Firmware.h"

#include <algorithm>

namespace
{
    using e2e::SimReport;
    using Received = SimReport::Received;

    class SimulatorRun : public e2e::SimulatorOnDisplayTest
    {
    };

    std::vector<juce::MemoryBlock> imageMessages()
    {
        std::vector<juce::MemoryBlock> messages;
        for (const auto& m : model::messagesOf (FirmwareClass()))
            messages.emplace_back (m.getRawDataPointer(), (size_t) m.size());
        return messages;
    }

    std::vector<double> dataGaps (const std::vector<Received>& firmware)
    {
        std::vector<double> gaps;
        for (size_t i = 2; i < firmware.size(); ++i)
            gaps.push_back (firmware[i].time - firmware[i - 1].time);
        std::sort (gaps.begin(), gaps.end());
        return gaps;
    }

    using e2e::fastScale;
    using e2e::windowedScale;

} // namespace

TEST_F (SimulatorRun, updates_a_healthy_pedal_automatically_with_the_image_byte_for_byte)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    const auto run = runToEnd ({ "--autoupdate", "--time-scale", windowedScale }, display.getName());

    ASSERT_EQ (run.status, 0);
    EXPECT_EQ ((int) run.report["exitCode"], 0);

    const auto firmware = run.firmware();
    const auto image = imageMessages();
    ASSERT_EQ (firmware.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ (firmware[i].bytes, image[i]) << "message " << i;

    // The pauses are visible in the pedal's record (in the run's own time).
    EXPECT_GE (firmware[1].time - firmware[0].time, 20000.0 - 1.0);
    const auto gaps = dataGaps (firmware);
    EXPECT_GE (gaps.front(), 100.0 - 1.0);
    EXPECT_LE (gaps[gaps.size() / 2], 125.0);

    EXPECT_EQ (run.pedal ("mode"), "normal");
    EXPECT_EQ (run.pedal ("version"), e2e::imageVersion);
    EXPECT_EQ (run.pedal ("messagesLost"), "0");
}

TEST_F (SimulatorRun, ends_each_faulty_pedal_scenario_with_the_exit_status_and_version_requests_the_rules_give)
{
    ASSERT_TRUE (display.getName().isNotEmpty());

    struct Case
    {
        const char* scenario;
        juce::String scale;
        int status;
        int versionRequests; // -1: not counted
        bool firmwareSent;
    };
    // Where nothing answers, or the port names do not pair, the outcome turns
    // on no window. The pedal that answers its identity after 400 ms misses
    // the 300 ms window by 100 ms: at a fifth of real time by 20 ms.
    const std::vector<Case> cases {
        { "absent", fastScale, 255, 0, false },
        { "identity-after-400ms", "0.2", 255, 0, false },
        { "foreign-maker-identity", windowedScale, 255, 0, false },
        { "names-differ", windowedScale, 0, 1, true },
        { "vanishes-mid-upload", windowedScale, 255, 0, true },
        { "never-returns", windowedScale, 255, 0, true },
        { "returns-silent", windowedScale, 255, 5, true },
        { "returns-with-another-version", windowedScale, 255, 6, true },
        { "returns-late", windowedScale, 0, 1, true },
        { "synth-first", windowedScale, 0, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        const auto run = runToEnd ({ "--autoupdate", "--time-scale", c.scale, "--pedal", c.scenario }, display.getName());

        EXPECT_EQ (run.status, c.status);
        EXPECT_EQ (run.count (0x03), c.versionRequests);
        // The vanishing pedal got the erase message and 258 data messages, and nothing after.
        const auto firmwareMessages = juce::String (c.scenario) == "vanishes-mid-upload" ? 259u : 517u;
        EXPECT_EQ (run.firmware().size(), c.firmwareSent ? firmwareMessages : 0u);
    }
}

TEST_F (SimulatorRun, waits_without_sending_when_the_pedal_is_not_in_boot_mode_until_interrupted)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    auto process = start ({ "--autoupdate", "--time-scale", windowedScale, "--pedal", "not-in-boot-mode" }, display.getName());

    // Once the window says so (the start-up may take seconds under the
    // sanitizers), a second of real time is 10 s of the run's time, and the
    // run is still waiting.
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString() == e2e::notInBootModeText; }, 30000))
        << juce::JSON::toString (juce::JSON::parse (report.getFile())["window"]);
    const auto end = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < end)
        ASSERT_TRUE (process.isRunning());

    process.interrupt();
    const auto run = read (process.waitForExit (10000));

    // An automatic run ended without an update failed, and says nothing was sent.
    EXPECT_EQ (run.status, 255);
    EXPECT_EQ (run.statusText(), e2e::nothingMadeText);
    EXPECT_EQ (run.firmware().size(), 0u);
    // Asked once, and nothing else: while the port lists stay the same the
    // updater only reads them.
    EXPECT_EQ (run.count (0x00), 1);
    EXPECT_EQ ((int) run.received.size(), run.count (0x00));
    EXPECT_EQ (run.pedal ("mode"), "normal");
}

TEST_F (SimulatorRun, asks_the_pedal_for_its_identity_before_it_builds_the_window)
{
    // The device line comes one identity window after the request: the
    // request must not wait for the display's set-up and the window. The
    // search is started on the message thread before the window is built;
    // when the worker's first request goes out depends on the machine's
    // load, so the log's order is read on the message thread's own lines.
    ASSERT_TRUE (display.getName().isNotEmpty());
    auto process = start ({ "--time-scale", windowedScale, "--log", log.getFile().getFullPathName() }, display.getName());
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["device"].toString() == "Device: Halden55 boot"; }, 20000));
    process.interrupt();
    EXPECT_EQ (read (process.waitForExit (10000)).status, 0);

    juce::StringArray lines;
    lines.addLines (log.getFile().loadFileAsString());
    const auto firstLineWith = [&lines] (const juce::String& text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains (text))
                return i;
        return -1;
    };
    const int search = firstLineWith ("looking for the pedal while the window is built");
    const int request = firstLineWith ("sent identity request: F0 00 6E 2A 00 39 00 F7");
    const int window = firstLineWith ("interactive run, in the window");
    ASSERT_GE (search, 0) << lines.joinIntoString ("\n");
    ASSERT_GE (request, 0);
    ASSERT_GE (window, 0);
    EXPECT_LT (search, window) << lines.joinIntoString ("\n");
    EXPECT_LT (search, request);
}

TEST_F (SimulatorRun, in_real_time_erases_for_20_seconds_and_sends_data_every_100_ms)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    const auto run = runToEnd ({ "--autoupdate", "--time-scale", "1" }, display.getName(), 180000);

    ASSERT_EQ (run.status, 0);
    const auto firmware = run.firmware();
    ASSERT_EQ (firmware.size(), 517u);
    EXPECT_GE (firmware[1].time - firmware[0].time, 20000.0);

    const auto gaps = dataGaps (firmware);
    const auto median = gaps[gaps.size() / 2];
    const auto p99 = gaps[gaps.size() * 99 / 100];
    EXPECT_GE (gaps.front(), 100.0);
    EXPECT_NEAR (median, 100.0, 2.0);
    EXPECT_LE (p99, 120.0);
    std::printf ("erase gap %.1f ms; data gaps: min %.2f, median %.2f, 99th percentile %.2f, max %.2f ms\n",
                 firmware[1].time - firmware[0].time, gaps.front(), median, p99, gaps.back());
}

TEST_F (SimulatorRun, updates_a_pedal_that_appeared_after_start_from_a_real_click_under_a_window_manager)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    // As on a desktop: the window manager places and decorates the window.
    e2e::WindowManager windowManager (display.getName());
    ASSERT_TRUE (windowManager.isUp()) << "openbox";
    auto process = start ({ "--time-scale", windowedScale, "--pedal", "appears-late" }, display.getName());

    // The pedal's ports appear 3 s (of the run's time) after start; the
    // window finds them without a restart.
    // (The first report may come before the start-up has disabled the button.)
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["device"].toString() == "Device: Halden55 boot" && (bool) w["updateEnabled"]; }, 20000))
        << "the pedal in boot mode enables the update button";

    ASSERT_TRUE (e2e::clickUpdateUntilBegun (display.getName(), report.getFile()));

    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString().startsWith ("Status: Firmware upgrade"); }, 60000));
    process.interrupt();
    const auto run = read (process.waitForExit (10000));

    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (run.report["window"]["status"].toString(), e2e::successText);
    EXPECT_EQ ((double) run.report["window"]["progress"], 1.0);
    EXPECT_EQ (run.pedal ("version"), e2e::imageVersion);
    EXPECT_EQ (run.firmware().size(), 517u);
}

TEST_F (SimulatorRun, updates_the_pedal_byte_for_byte_when_tab_and_space_press_update_under_a_window_manager)
{
    ASSERT_TRUE (display.getName().isNotEmpty());
    const auto xdotool = [this] (const juce::StringArray& arguments) { return e2e::Process ("/usr/bin/xdotool", arguments, display.getName()).waitForExit (10000) == 0; };

    // The window manager gives a new window the keyboard, as on a desktop.
    e2e::WindowManager windowManager (display.getName());
    ASSERT_TRUE (windowManager.isUp()) << "openbox";
    auto process = start ({ "--time-scale", windowedScale }, display.getName());

    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return (bool) w["updateEnabled"]; }, 20000))
        << "the pedal in boot mode enables the update button";

    // Real key presses (XTEST) to the window that has the keyboard, as an
    // owner without a mouse makes them: the keyboard starts on Help, Tab
    // moves it to update, Space presses it.
    // Each key only once the window shows where the keyboard is: on a
    // loaded machine the window may take its focus after the window manager
    // has given it.
    const auto focusOn = [this] (const char* buttonText) {
        return e2e::waitForWindow (
            report.getFile(), [buttonText] (const juce::var& w) { return w["keyboardFocus"].toString() == buttonText; }, 20000);
    };
    ASSERT_TRUE (xdotool ({ "search", "--sync", "--onlyvisible", "--name", "^Firmware Updater$", "windowactivate", "--sync", "%1" }));
    ASSERT_TRUE (focusOn ("Help")) << juce::JSON::toString (juce::JSON::parse (report.getFile())["window"]);
    ASSERT_TRUE (xdotool ({ "key", "Tab" }));
    ASSERT_TRUE (focusOn ("update")) << juce::JSON::toString (juce::JSON::parse (report.getFile())["window"]);
    ASSERT_TRUE (xdotool ({ "key", "space" }));

    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return ! (bool) w["updateEnabled"]; }, 5000))
        << "Tab and Space began no update: " << juce::JSON::toString (juce::JSON::parse (report.getFile())["window"]);
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString().startsWith ("Status: Firmware upgrade"); }, 60000));
    process.interrupt();
    const auto run = read (process.waitForExit (10000));

    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (run.report["window"]["status"].toString(), e2e::successText);
    EXPECT_EQ (run.pedal ("version"), e2e::imageVersion);
    const auto firmware = run.firmware();
    const auto image = imageMessages();
    ASSERT_EQ (firmware.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ (firmware[i].bytes, image[i]) << "message " << i;
}
