// The simulator build, fwupdater-sim, run as a separate process with no
// DISPLAY in its environment: the command line's conventions, the automatic
// update on the terminal, the listing of the MIDI ports and the support log.

#include <gtest/gtest.h>

#include "Simulator.h"
#include "sim/SimulatedPedal.h"

namespace juce
{
    // Readable failures: the lines, not the object's bytes.
    inline void PrintTo (const StringArray& lines, std::ostream* os) { *os << "[" << lines.joinIntoString ("] [") << "]"; }
} // namespace juce

namespace
{
    const juce::String& tenfold = e2e::windowedScale;
    using e2e::failureText;
    using e2e::introText;
    using e2e::successText;

    juce::StringArray lines (std::initializer_list<juce::String> texts)
    {
        juce::StringArray result;
        for (const auto& t : texts)
            result.add (t);
        return result;
    }

    /** Runs of the simulator build without a display: DISPLAY is taken out
        of their environment. */
    class WithoutDisplay : public e2e::SimulatorTest
    {
    protected:
        static inline const juce::String noDisplay {};
    };

    /** What the log says was sent, one entry per message, in the report's
        hex form; a data message as "data N" with its number. */
    juce::StringArray sentInLog (const juce::StringArray& logLines)
    {
        juce::StringArray sent;
        for (const auto& line : logLines)
        {
            const auto what = line.fromFirstOccurrenceOf (" sent ", false, false);
            if (what.isEmpty())
                continue;
            if (what.startsWith ("data message "))
                sent.add ("data " + what.fromFirstOccurrenceOf ("data message ", false, false).upToFirstOccurrenceOf (" ", false, false));
            else
                sent.add (what.fromFirstOccurrenceOf (": ", false, false));
        }
        return sent;
    }
} // namespace

TEST_F (WithoutDisplay, updates_the_pedal_on_the_terminal_byte_for_byte_and_logs_each_message_the_pedal_received)
{
    const auto run = runToEnd ({ "--autoupdate", "--time-scale", tenfold, "--log", log.getFile().getFullPathName() }, noDisplay);

    ASSERT_EQ (run.status, 0) << run.err.joinIntoString ("\n");

    // The pedal received the whole image, byte for byte, between the
    // identity request at start-up and the one after its restart, which the
    // version request follows.
    const auto received = run.receivedHex();
    const auto image = e2e::imageHex();
    ASSERT_EQ (received.size(), image.size() + 3);
    for (int i = 0; i < image.size(); ++i)
        ASSERT_EQ (received[i + 1], image[i]) << "message " << i;
    EXPECT_EQ (received[0], "F0 00 6E 2A 00 39 00 F7");
    EXPECT_EQ (received[518], "F0 00 6E 2A 00 39 00 F7");
    EXPECT_EQ (received[519], "F0 00 6E 2A 00 39 03 F7");
    EXPECT_EQ (run.report["pedal"]["version"].toString(), e2e::imageVersion);

    // The panel's texts, each once, in order; the progress a line per tenth.
    const juce::StringArray texts { introText, juce::String ("Device: Halden55 boot"), e2e::erasingText,
                                    e2e::updatingText, successText };
    EXPECT_EQ (run.out, texts);
    juce::StringArray tenths;
    for (int percent = 10; percent <= 100; percent += 10)
        tenths.add ("Progress: " + juce::String (percent) + " %");
    EXPECT_EQ (run.err, tenths);

    // The log names what the pedal received, in the same order: the
    // requests and the erase message byte for byte, the data messages by
    // their numbers.
    const auto logLines = e2e::linesOf (log.getFile());
    const auto sent = sentInLog (logLines);
    ASSERT_EQ (sent.size(), received.size()) << logLines.joinIntoString ("\n");
    EXPECT_EQ (sent[0], received[0]) << "identity request";
    EXPECT_EQ (sent[1], received[1]) << "erase message";
    for (int n = 1; n <= 516; ++n)
        ASSERT_EQ (sent[n + 1], "data " + juce::String (n));
    EXPECT_EQ (sent[518], received[518]) << "identity request after the restart";
    EXPECT_EQ (sent[519], received[519]) << "version request";

    // And what came back, the wait for the restart and the outcome.
    const auto count = [&logLines] (const char* pattern) {
        int n = 0;
        for (const auto& line : logLines)
            n += line.matchesWildcard (pattern, false) ? 1 : 0;
        return n;
    };
    EXPECT_EQ (count ("* received identity reply: F0 00 6E 2A 00 39 01 *"), 2) << "at start-up and after the restart";
    EXPECT_EQ (count ("* received version reply: F0 00 6E 2A 00 39 04 *"), 1);
    EXPECT_GE (count ("* reconnection attempt *: MIDI inputs: *"), 1);
    EXPECT_EQ (count ("* ended with exit code 0; Status: Firmware upgrade successful"), 1);
}

TEST_F (WithoutDisplay, ends_a_failed_or_pedalless_update_on_the_terminal_with_255_and_says_why)
{
    struct Case
    {
        const char* scenario;
        juce::StringArray out;
        int messagesReceived;
    };
    const std::vector<Case> cases {
        // Ended without an update: the last line says so.
        { "absent", { introText, "Device: Not found", e2e::nothingMadeText }, 0 },
        // After the whole image and the identity request of the restart, five
        // version requests get no answer.
        { "returns-silent", { introText, "Device: Halden55 boot", e2e::erasingText, e2e::updatingText, failureText }, 1 + 517 + 1 + 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        const auto run = runToEnd ({ "--autoupdate", "--time-scale", tenfold, "--pedal", c.scenario }, noDisplay);

        EXPECT_EQ (run.status, 255);
        EXPECT_EQ (run.out, c.out);
        EXPECT_EQ (run.receivedHex().size(), c.messagesReceived);
    }
}

TEST_F (WithoutDisplay, waits_on_the_terminal_for_a_pedal_not_in_boot_mode_until_interrupted)
{
    auto process = start ({ "--autoupdate", "--time-scale", tenfold, "--pedal", "not-in-boot-mode" }, noDisplay);

    // Once the status is out (the start-up may take seconds under the
    // sanitizers), two seconds of real time are 20 s of the run's, and the
    // run is still waiting.
    const auto said = juce::Time::getMillisecondCounter() + 30000;
    while (! out.getFile().loadFileAsString().contains (e2e::notInBootModeText))
    {
        ASSERT_TRUE (process.isRunning());
        ASSERT_LT (juce::Time::getMillisecondCounter(), said) << "the status never came";
        juce::Thread::sleep (20);
    }
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (juce::Time::getMillisecondCounter() < end)
        ASSERT_TRUE (process.isRunning());

    process.interrupt();
    const auto run = read (process.waitForExit (10000));

    EXPECT_EQ (run.status, 255) << "an automatic run ended without an update failed";
    EXPECT_EQ (run.out, lines ({ introText, "Device: Halden55", e2e::notInBootModeText, e2e::nothingMadeText }));
    // Asked again every 2 s of the run's time, and nothing else.
    const auto received = run.receivedHex();
    EXPECT_GE (received.size(), 1);
    for (const auto& message : received)
        EXPECT_EQ (message, "F0 00 6E 2A 00 39 00 F7");
}

TEST_F (WithoutDisplay, lists_each_equally_named_port_pair_with_what_answered_it)
{
    struct Case
    {
        const char* scenario;
        int status;
        juce::StringArray out;
        int identityRequests;
    };
    const std::vector<Case> cases {
        { "synth-first", 0, { "Orbit Synth: no answer", "Orbit Synth MIDI 2: no answer", "Halden55 boot: the pedal, in boot mode (ready to update)" }, 1 },
        { "not-in-boot-mode", 0, { "Halden55: the pedal, not in boot mode (start it in boot mode to update)" }, 1 },
        { "foreign-maker-identity", 1, { "Halden55 boot: another device answered (F0 00 6E 2B 00 39 01 01 F7)", "The pedal did not answer." }, 1 },
        { "absent", 1, { "No MIDI port pair answered: is the pedal connected?" }, 0 },
        { "port-busy", 1, { "Halden55 boot: cannot be opened (in use by another program?)", "The pedal could not be asked on a port that another program is using: close that program, then list the devices again." }, 0 },
        { "names-differ", 0, { "input 'Halden55 boot' with output 'Halden55 boot Out' (paired by the pedal's answer): the pedal, in boot mode (ready to update)" }, 2 },
        { "names-windows-new", 0, { "input 'Halden55 boot _ MIDI IN' with output 'Halden55 boot' (paired by the pedal's answer): the pedal, in boot mode (ready to update)" }, 2 },
        { "no-midi-system", 1, { "No MIDI system: the simulated MIDI service is switched off (--pedal no-midi-system)" }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        const auto run = runToEnd ({ "--list-devices", "--time-scale", tenfold, "--pedal", c.scenario, "--log", log.getFile().getFullPathName() }, noDisplay);

        EXPECT_EQ (run.status, c.status);
        EXPECT_EQ (run.out, c.out);

        // The pedal was asked who it is, and nothing more.
        juce::StringArray requests;
        for (int i = 0; i < c.identityRequests; ++i)
            requests.add ("F0 00 6E 2A 00 39 00 F7");
        EXPECT_EQ (run.receivedHex(), requests);

        // The log holds the listing too.
        const auto logText = log.getFile().loadFileAsString();
        for (const auto& line : c.out)
        {
            if (line.startsWith ("No MIDI port pair") || line.startsWith ("The pedal"))
                continue;
            EXPECT_TRUE (logText.contains (line)) << line;
        }
    }
}

TEST_F (WithoutDisplay, answers_help_version_and_wrong_options_by_the_conventions_without_starting_anything)
{
    const auto usageStart = juce::String ("Usage: fwupdater-sim [--autoupdate [--no-window]] [--log FILE]");

    struct Case
    {
        juce::StringArray arguments;
        int status;
        const char* firstOut;  // the first line of standard output ("" for noDisplay)
        juce::String firstErr; // the first line of standard error ("" for noDisplay)
    };
    const std::vector<Case> cases {
        { { "--help" }, 0, usageStart.toRawUTF8(), "" },
        { { "--version" }, 0, "fwupdater-sim " FW_UPDATER_VERSION, "" },
        { { "--bogus" }, 2, "", "fwupdater-sim: unknown option '--bogus'" },
        { { "--autoupdate", "now" }, 2, "", "fwupdater-sim: unexpected argument 'now'" },
        { { "--pedal", "grumpy" }, 2, "", "fwupdater-sim: --pedal takes one of: " + sim::getScenarioNames().joinIntoString (", ") },
        { { "--no-window" }, 2, "", "fwupdater-sim: --no-window goes with --autoupdate: an interactive run needs the window" },
        // A log that cannot be written is refused before anything starts.
        { { "--autoupdate", "--log", "/nonexistent-folder/run.log" }, 2, "", "fwupdater-sim: cannot write the log to /nonexistent-folder/run.log" },
        // An interactive run has nowhere to show its window.
        { {}, 255, "", "fwupdater-sim: no graphical display to show the window on (is DISPLAY set?)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        report.getFile().deleteFile();
        const auto run = runToEnd (c.arguments, noDisplay, 20000);

        EXPECT_EQ (run.status, c.status);
        EXPECT_EQ (run.out[0], juce::String (c.firstOut));
        EXPECT_EQ (run.err[0], juce::String (c.firstErr));
        EXPECT_EQ (run.receivedHex().size(), 0) << "the pedal was not asked";
    }

    // The usage after a wrong option, the simulator's own options in it, and the versions.
    const auto wrong = runToEnd ({ "--bogus" }, noDisplay, 20000);
    EXPECT_TRUE (wrong.err.contains (usageStart));
    EXPECT_TRUE (wrong.err.contains ("  --pedal SCENARIO  the pedal's behaviour, one of:"));
    EXPECT_TRUE (wrong.out.isEmpty());

    const auto versions = runToEnd ({ "--version" }, noDisplay, 20000);
    EXPECT_EQ (versions.out, lines ({ "fwupdater-sim " FW_UPDATER_VERSION, "Firmware: Halden55 1.0.8", juce::SystemStats::getJUCEVersion() }));
}

TEST_F (WithoutDisplay, with_no_window_an_automatic_run_reports_on_the_terminal_even_where_a_display_is)
{
    e2e::VirtualDisplay display;
    ASSERT_TRUE (display.getName().isNotEmpty());

    e2e::Process process (FW_SIM_PROGRAM,
                          { "--autoupdate", "--no-window", "--time-scale", tenfold, "--pedal", "absent", "--report", report.getFile().getFullPathName() },
                          display.getName(), { out.getFile(), err.getFile() });
    const auto run = read (process.waitForExit (20000));

    EXPECT_EQ (run.status, 255);
    EXPECT_EQ (run.out, lines ({ introText, "Device: Not found", e2e::nothingMadeText }));
    EXPECT_EQ (run.report["window"]["device"].toString(), "Device: Not found") << "the report follows the terminal";
}
