// The simulator build, fwupdater-sim, ended from outside while it updates:
// signals on the terminal, the window's close button under a window manager,
// a reader of its output that goes away; and the computer held meanwhile
// (sleep, the lid, shut-down), against a stand-in for systemd-logind on a
// private D-Bus bus.

#include <gtest/gtest.h>

#include "Simulator.h"
#include "app/Platform.h"

#include <csignal>
#include <cstdlib>

namespace
{
    const juce::String& tenfold = e2e::windowedScale;

    using e2e::imageVersion;
    using e2e::interruptedText;
    using e2e::nothingMadeText;
    using e2e::successText;

    /** Polls a file until it holds the line (or a line starting with it). */
    bool waitForLine (const juce::File& file, const juce::String& start, int realTimeLimitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) realTimeLimitMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            for (const auto& line : e2e::linesOf (file))
                if (line.startsWith (start))
                    return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    bool inUpload (const juce::var& w) { return w["status"].toString() == e2e::updatingText && (double) w["progress"] > 0.2; }

    /** Sets an environment variable for the programs this test starts. */
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* variableName, const juce::String& value)
            : name (variableName)
        {
            if (const auto* old = std::getenv (name))
                previous = juce::String (old);
            setenv (name, value.toRawUTF8(), 1);
        }
        ~ScopedEnvironment()
        {
            if (previous.has_value())
                setenv (name, previous->toRawUTF8(), 1);
            else
                unsetenv (name);
        }
        const char* const name;
        std::optional<juce::String> previous;
    };

    /** A private D-Bus bus with the stand-in for systemd-logind on it,
        named to the programs started meanwhile as their system bus. */
    class PrivateLogind
    {
    public:
        PrivateLogind()
        {
            juce::File config ("/usr/share/dbus-1/session.conf");
            daemon = std::make_unique<e2e::Process> ("/usr/bin/dbus-daemon",
                                                     juce::StringArray { "--config-file=" + config.getFullPathName(), "--nofork", "--nopidfile", "--print-address=1" },
                                                     std::nullopt, e2e::Streams { address.getFile(), {} });
            if (! waitForLine (address.getFile(), "unix:", 10000))
                return;
            environment = std::make_unique<ScopedEnvironment> ("DBUS_SYSTEM_BUS_ADDRESS", e2e::linesOf (address.getFile())[0]);
            logind = std::make_unique<e2e::Process> (FW_FAKE_LOGIND, juce::StringArray { events.getFile().getFullPathName() }, std::nullopt);
            ready = waitForLine (events.getFile(), "ready", 10000);
        }

        bool isReady() const { return ready; }
        juce::StringArray getEvents() const { return e2e::linesOf (events.getFile()); }
        bool waitForEvent (const juce::String& start, int realTimeLimitMs) const { return waitForLine (events.getFile(), start, realTimeLimitMs); }

    private:
        juce::TemporaryFile address { ".address" }, events { ".events" };
        std::unique_ptr<e2e::Process> daemon, logind;
        std::unique_ptr<ScopedEnvironment> environment;
        bool ready = false;
    };

    /** xdotool on the display; its standard output, or nothing when it failed. */
    std::optional<juce::String> xdotool (const juce::String& display, const juce::StringArray& arguments)
    {
        juce::TemporaryFile out;
        e2e::Process tool ("/usr/bin/xdotool", arguments, display, { out.getFile(), {} });
        if (tool.waitForExit (10000) != 0)
            return std::nullopt;
        return out.getFile().loadFileAsString();
    }

    /** Clicks the centre of a rectangle the report gives in screen coordinates. */
    bool clickAt (const juce::String& display, const juce::var& bounds)
    {
        if (! bounds.isObject())
            return false;
        return xdotool (display, { "mousemove", juce::String ((int) bounds["x"] + (int) bounds["width"] / 2),
                                   juce::String ((int) bounds["y"] + (int) bounds["height"] / 2), "click", "1" })
            .has_value();
    }

    /** Clicks the close button of the main window's frame as openbox draws
        it (its theme puts close at the right end of the title bar, above
        the window's top right corner), again until the run reacts: the
        dialog appears, or the run ends. */
    bool clickCloseButton (const juce::String& display, const juce::File& report, e2e::Process& process)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto id = xdotool (display, { "search", "--sync", "--onlyvisible", "--name", "^Firmware Updater$" });
            if (! id.has_value())
                return false;

            // xwininfo gives the window's place on the screen (xdotool's own
            // geometry counts the title bar in twice under openbox).
            juce::TemporaryFile out;
            e2e::Process info ("/usr/bin/xwininfo", { "-id", juce::StringArray::fromLines (*id)[0] }, display, { out.getFile(), {} });
            if (info.waitForExit (10000) != 0)
                return false;
            const auto value = [text = out.getFile().loadFileAsString()] (const char* name) { return text.fromFirstOccurrenceOf (name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue(); };
            const int right = value ("Absolute upper-left X:") + value ("Width:");
            const int top = value ("Absolute upper-left Y:");

            if (! xdotool (display, { "mousemove", juce::String (right - 10), juce::String (top - 10), "click", "1" }).has_value())
                return false;

            if (e2e::waitForWindow (
                    report, [] (const juce::var& w) { return w["closeDialog"].isObject(); }, 2000)
                || ! process.isRunning())
                return true;
        }
        return false;
    }

    class Interruptions : public e2e::SimulatorTest
    {
    };
} // namespace

// From the erase message to the outcome the pedal has no working firmware:
// a signal then (Ctrl-C, a kill, the session ending) ends the run through
// its shutdown as a failure, with the text that tells the owner what to do;
// a hang-up (the terminal or the SSH session gone) lets the update finish.
// Before the erase message an automatic run that is ended updated nothing,
// and says so: a script must not read success.
TEST_F (Interruptions, a_signal_ends_an_automatic_run_with_the_exit_status_and_the_last_text_that_say_what_reached_the_pedal)
{
    // No system bus here: keeping the computer awake is only a line in the log.
    const ScopedEnvironment noBus ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");

    enum class Reached
    {
        nothing,    // no firmware message at all
        eraseOnly,  // the erase message, no data
        partOfIt,   // the erase message and some data, not all
        wholeImage, // the image byte for byte
    };
    struct Case
    {
        int signalNumber;
        const char* name;
        const char* pedal;
        const char* when; // "waiting" (for boot mode), "erasing" or "uploading"
        int status;
        Reached reached;
        const juce::String& lastText;
    };
    const std::vector<Case> cases {
        { SIGINT, "SIGINT", "not-in-boot-mode", "waiting", 255, Reached::nothing, nothingMadeText },
        { SIGTERM, "SIGTERM", "not-in-boot-mode", "waiting", 255, Reached::nothing, nothingMadeText },
        { SIGHUP, "SIGHUP", "not-in-boot-mode", "waiting", 255, Reached::nothing, nothingMadeText },
        { SIGTERM, "SIGTERM", "healthy", "erasing", 255, Reached::eraseOnly, interruptedText },
        { SIGINT, "SIGINT", "healthy", "uploading", 255, Reached::partOfIt, interruptedText },
        { SIGTERM, "SIGTERM", "healthy", "uploading", 255, Reached::partOfIt, interruptedText },
        { SIGHUP, "SIGHUP", "healthy", "uploading", 0, Reached::wholeImage, successText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " while " + c.when);
        report.getFile().deleteFile();
        log.getFile().deleteFile(); // the log is appended to
        auto process = start ({ "--autoupdate", "--no-window", "--time-scale", tenfold, "--pedal", c.pedal, "--log", log.getFile().getFullPathName() },
                              juce::String());

        const auto when = juce::String (c.when);
        ASSERT_TRUE (e2e::waitForWindow (
            report.getFile(), [&] (const juce::var& w) {
                                             const auto status = w["status"].toString();
                                             return when == "erasing"   ? status == e2e::erasingText
                                                    : when == "waiting" ? status == e2e::notInBootModeText
                                                                        : inUpload (w); },
            30000));
        process.sendSignal (c.signalNumber);
        const auto run = read (process.waitForExit (60000));

        EXPECT_EQ (run.status, c.status);
        EXPECT_EQ (run.report["exitCode"].toString(), c.status == 0 ? "0" : "-1");

        const auto firmware = run.firmware();
        switch (c.reached)
        {
            case Reached::nothing:
                EXPECT_EQ (firmware.size(), 0u);
                EXPECT_EQ (run.pedal ("mode"), "normal");
                break;
            case Reached::eraseOnly:
            case Reached::partOfIt:
                ASSERT_GE (firmware.size(), 1u);
                EXPECT_EQ (firmware[0].hex, e2e::imageHex()[0]) << "the erase message";
                if (c.reached == Reached::eraseOnly)
                    EXPECT_EQ (firmware.size(), 1u) << "only the erase message";
                else
                    EXPECT_GT (firmware.size(), 1u);
                EXPECT_LT (firmware.size(), 517u);
                EXPECT_EQ (run.pedal ("imageIntact"), "0");
                break;
            case Reached::wholeImage:
            {
                const auto image = e2e::imageHex();
                ASSERT_EQ ((int) firmware.size(), image.size());
                for (int i = 0; i < image.size(); ++i)
                    ASSERT_EQ (firmware[(size_t) i].hex, image[i]) << "message " << i;
                EXPECT_EQ (run.pedal ("imageIntact"), "1");
                EXPECT_EQ (run.pedal ("version"), imageVersion);
                break;
            }
        }

        // The terminal's last line, the log's last line, the report.
        const auto logText = log.getFile().loadFileAsString();
        EXPECT_EQ (e2e::linesOf (out.getFile()).strings.getLast(), c.lastText);
        EXPECT_TRUE (logText.contains ("ended with exit code " + juce::String (c.status == 0 ? "0" : "-1 (255)") + "; " + c.lastText)) << logText;
        EXPECT_EQ (run.statusText(), c.lastText);
        EXPECT_EQ (logText.contains ("the computer is not kept awake: "), c.reached != Reached::nothing);
    }
}

// A reader that goes away (| head, quitting less) must not end the update:
// the lines it would have read are dropped, the pedal is updated, and the
// exit status stays the verdict.
TEST_F (Interruptions, a_reader_of_the_output_that_goes_away_neither_ends_the_update_nor_changes_the_exit_status)
{
    e2e::Process pipeline ("/bin/bash",
                           { "-c", "\"$0\" --autoupdate --no-window --time-scale " + tenfold + " --report \"$1\" | head -n1 >\"$2\"; exit ${PIPESTATUS[0]}",
                             FW_SIM_PROGRAM, report.getFile().getFullPathName(), out.getFile().getFullPathName() },
                           juce::String());
    const auto run = read (pipeline.waitForExit (60000));

    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (e2e::linesOf (out.getFile()).size(), 1) << "head read one line and left";
    EXPECT_EQ (run.firmware().size(), 517u);
    EXPECT_EQ (run.pedal ("imageIntact"), "1");
    EXPECT_EQ (run.pedal ("version"), imageVersion);
    EXPECT_EQ (run.statusText(), successText);
}

// Under a window manager: the close button during the upload asks first, and
// "Keep updating" lets the update finish; before the erase message and after
// the outcome the close button closes at once. From the erase message to the
// outcome the updater holds logind's locks on sleep, the lid switch and
// shut-down, and only then.
TEST_F (Interruptions, the_close_button_asks_only_during_the_update_which_holds_off_sleep_the_lid_and_shut_down_until_its_outcome)
{
    e2e::VirtualDisplay display;
    ASSERT_TRUE (display.getName().isNotEmpty());
    PrivateLogind logind;
    ASSERT_TRUE (logind.isReady()) << "dbus-daemon and the stand-in for logind";

    e2e::WindowManager windowManager (display.getName());
    ASSERT_TRUE (windowManager.isUp()) << "openbox";

    auto process = start ({ "--time-scale", tenfold, "--log", log.getFile().getFullPathName() }, display.getName());
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return (bool) w["updateEnabled"]; }, 20000));
    EXPECT_EQ (logind.getEvents(), juce::StringArray ({ "ready" })) << "nothing inhibited before the update";

    ASSERT_TRUE (e2e::clickUpdateUntilBegun (display.getName(), report.getFile()));
    ASSERT_TRUE (e2e::waitForWindow (report.getFile(), inUpload, 30000));
    // One call, for block locks on sleep, the lid switch and shut-down:
    // logind ignores a sleep lock alone when the lid closes.
    const auto events = logind.getEvents();
    ASSERT_EQ (events.size(), 2) << events.joinIntoString (" / ");
    ASSERT_TRUE (events[1].startsWith ("inhibit ")) << events[1];
    const auto asked = juce::StringArray::fromTokens (events[1].fromFirstOccurrenceOf ("inhibit ", false, false), "|", "");
    ASSERT_EQ (asked.size(), 4) << events[1];
    auto locks = juce::StringArray::fromTokens (asked[0], ":", "");
    locks.sort (false);
    EXPECT_EQ (locks, juce::StringArray ({ "handle-lid-switch", "shutdown", "sleep" }));
    EXPECT_EQ (asked[1], "fwupdater");
    EXPECT_EQ (asked[2], juce::String (app::keepAwakeReason));
    EXPECT_EQ (asked[3], "block");

    ASSERT_TRUE (clickCloseButton (display.getName(), report.getFile(), process));
    ASSERT_TRUE (process.isRunning()) << "the close button ended the update without asking";
    const auto dialog = juce::JSON::parse (report.getFile())["window"]["closeDialog"];
    ASSERT_TRUE (clickAt (display.getName(), dialog["Keep updating"]));
    const auto dialogGone = [] (const juce::var& w) { return ! w["closeDialog"].isObject(); };
    ASSERT_TRUE (e2e::waitForWindow (report.getFile(), dialogGone, 5000));

    // Asked again, Escape keeps updating too.
    ASSERT_TRUE (clickCloseButton (display.getName(), report.getFile(), process));
    ASSERT_TRUE (xdotool (display.getName(), { "key", "Escape" }).has_value());
    ASSERT_TRUE (e2e::waitForWindow (report.getFile(), dialogGone, 5000));

    // The update goes on to its outcome; the lock is closed then, while the
    // window stays open.
    ASSERT_TRUE (e2e::waitForWindow (
        report.getFile(), [] (const juce::var& w) { return w["status"].toString().startsWith ("Status: Firmware upgrade"); }, 60000));
    EXPECT_TRUE (logind.waitForEvent ("released 1", 5000)) << logind.getEvents().joinIntoString (" / ");
    EXPECT_TRUE (process.isRunning());

    // After the outcome the close button closes at once.
    ASSERT_TRUE (clickCloseButton (display.getName(), report.getFile(), process));
    const auto run = read (process.waitForExit (10000));

    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (run.statusText(), successText);
    EXPECT_EQ (run.firmware().size(), 517u);
    EXPECT_EQ (run.pedal ("imageIntact"), "1");
    EXPECT_EQ (run.pedal ("version"), imageVersion);
    EXPECT_EQ (logind.getEvents().size(), 3) << "one lock, taken and released";
}

TEST_F (Interruptions, close_anyway_in_the_close_dialog_ends_the_update_with_255_and_says_it_was_interrupted)
{
    e2e::VirtualDisplay display;
    ASSERT_TRUE (display.getName().isNotEmpty());
    e2e::WindowManager windowManager (display.getName());
    ASSERT_TRUE (windowManager.isUp()) << "openbox";

    auto process = start ({ "--autoupdate", "--time-scale", tenfold, "--log", log.getFile().getFullPathName() }, display.getName());
    ASSERT_TRUE (e2e::waitForWindow (report.getFile(), inUpload, 30000));

    ASSERT_TRUE (clickCloseButton (display.getName(), report.getFile(), process));
    const auto dialog = juce::JSON::parse (report.getFile())["window"]["closeDialog"];
    ASSERT_TRUE (clickAt (display.getName(), dialog["Close anyway"]));
    const auto run = read (process.waitForExit (10000));

    EXPECT_EQ (run.status, 255);
    EXPECT_EQ (run.statusText(), interruptedText);
    EXPECT_LT (run.firmware().size(), 517u);
    EXPECT_EQ (run.pedal ("imageIntact"), "0");
    EXPECT_TRUE (log.getFile().loadFileAsString().contains ("ended with exit code -1 (255); " + interruptedText));
}
