// The simulator build, fwupdater-sim, run as a separate process with no
// DISPLAY in its environment: the command line's conventions, the automatic
// update on the terminal, the listing of the MIDI ports and the support log.

#include <gtest/gtest.h>

#include "Processes.h"
#include "model/Firmware.h"

namespace
{
    // Ten-fold speed leaves each 300 ms identity window 30 ms of real time
    // and each 10 ms reply pause 1 ms: enough on a loaded machine.
    const juce::String tenfold { "0.1" };

    const juce::String introText { "This software updater will update your Halden55 firmware to version 1.0.8" };
    const juce::String successText { "Status: Firmware upgrade successful" };
    const juce::String failureText { "Status: Firmware upgrade failed. Please try again by closing FW Updater and then rerun" };

    juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    /** One run of the simulator build without a display, its report, its
        standard output and error, and its log. */
    class WithoutDisplay : public ::testing::Test
    {
    protected:
        juce::TemporaryFile report { ".json" }, out { ".out" }, err { ".err" }, log { ".log" };

        struct Run
        {
            std::optional<int> status;
            juce::var report;
            juce::StringArray out, err;

            /** The messages the pedal received, in order, as upper-case hex. */
            juce::StringArray received() const
            {
                juce::StringArray bytes;
                if (auto* list = report["received"].getArray())
                    for (const auto& r : *list)
                        bytes.add (r["bytes"].toString());
                return bytes;
            }
        };

        e2e::Process start (juce::StringArray arguments)
        {
            arguments.addArray ({ "--report", report.getFile().getFullPathName() });
            return e2e::Process (FW_SIM_PROGRAM, arguments, {}, { out.getFile(), err.getFile() });
        }

        Run read (std::optional<int> status)
        {
            return { status, juce::JSON::parse (report.getFile()), linesOf (out.getFile()), linesOf (err.getFile()) };
        }

        Run runToEnd (const juce::StringArray& arguments, int realTimeLimitMs = 60000)
        {
            auto process = start (arguments);
            return read (process.waitForExit (realTimeLimitMs));
        }
    };

    /** The image's messages as upper-case hex, as the report writes them. */
    juce::StringArray imageMessages()
    {
        FirmwareClass image;
        juce::StringArray messages;
        int start = 0;
        for (int i = 0; i < image.getSize(); ++i)
            if (image.getData()[i] == 0xF7)
            {
                messages.add (juce::String::toHexString (image.getData() + start, i + 1 - start).toUpperCase());
                start = i + 1;
            }
        return messages;
    }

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
    const auto run = runToEnd ({ "--autoupdate", "--time-scale", tenfold, "--log", log.getFile().getFullPathName() });

    ASSERT_EQ (run.status, 0) << run.err.joinIntoString ("\n");

    // The pedal received the whole image, byte for byte, between one
    // identity request and one version request.
    const auto received = run.received();
    const auto image = imageMessages();
    ASSERT_EQ (received.size(), image.size() + 2);
    for (int i = 0; i < image.size(); ++i)
        ASSERT_EQ (received[i + 1], image[i]) << "message " << i;
    EXPECT_EQ (run.report["pedal"]["version"].toString(), "268578817");

    // The panel's texts, each once, in order; the progress a line per tenth.
    const juce::StringArray texts { introText, juce::String ("Device: Halden55 boot"), juce::String ("Status: Erasing old FW"),
                                    juce::String ("Status: Updating to new FW"), successText };
    EXPECT_EQ (run.out, texts);
    juce::StringArray tenths;
    for (int percent = 10; percent <= 100; percent += 10)
        tenths.add ("Progress: " + juce::String (percent) + " %");
    EXPECT_EQ (run.err, tenths);

    // The log names what the pedal received, in the same order: the
    // requests and the erase message byte for byte, the data messages by
    // their numbers.
    const auto logLines = linesOf (log.getFile());
    const auto sent = sentInLog (logLines);
    ASSERT_EQ (sent.size(), received.size()) << logLines.joinIntoString ("\n");
    EXPECT_EQ (sent[0], received[0]) << "identity request";
    EXPECT_EQ (sent[1], received[1]) << "erase message";
    for (int n = 1; n <= 516; ++n)
        ASSERT_EQ (sent[n + 1], "data " + juce::String (n));
    EXPECT_EQ (sent[518], received[518]) << "version request";

    // And what came back, the wait for the restart and the outcome.
    const auto count = [&logLines] (const char* pattern)
    {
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
