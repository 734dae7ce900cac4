/*
 * Launches the simulator build against the fixture's temporary files and turns what it leaves
 * there into values a test can compare. A test calls start, waits for the exit and hands the
 * status to read; runToEnd chains the three. The output and error files are shared by a fixture's
 * runs, so one run is read before the next starts.
 */
#include "Simulator.h"

#include "model/Firmware.h"

namespace e2e
{
    Process SimulatorTest::start (juce::StringArray arguments, const std::optional<juce::String>& display, const juce::File& reportTo) const
    {
        arguments.addArray ({ "--report", (reportTo == juce::File() ? report.getFile() : reportTo).getFullPathName() });
        return Process (FW_SIM_PROGRAM, arguments, display, { out.getFile(), err.getFile() });
    }

    SimulatorTest::Run SimulatorTest::read (std::optional<int> status, const juce::File& reportFrom) const
    {
        auto errLines = linesOf (err.getFile());
        // Drops only lines equal to the whole version string, so other error output still reaches
        // the test.
        errLines.removeString (juce::SystemStats::getJUCEVersion());
        return { SimReport::read (status, reportFrom == juce::File() ? report.getFile() : reportFrom), linesOf (out.getFile()), errLines };
    }

    SimulatorTest::Run SimulatorTest::runToEnd (const juce::StringArray& arguments, const std::optional<juce::String>& display, int realTimeLimitMs) const
    {
        auto process = start (arguments, display);
        return read (process.waitForExit (realTimeLimitMs));
    }

    // The members initialise in declaration order: the file's path goes into openbox's startup
    // command, and the wait for that file needs the process.
    WindowManager::WindowManager (const juce::String& display)
        : process ("/usr/bin/openbox", { "--startup", "touch " + started.getFile().getFullPathName() }, display)
        , up (process.waitForFile (started.getFile(), 10000))
    {
    }

    bool clickUpdateUntilBegun (const juce::String& display, const juce::File& report)
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            // The update button's centre, in the window's coordinates, as
            // the report gives it.
            const auto button = juce::JSON::parse (report)["window"]["updateButton"];
            if (! button.isObject())
                return false;
            // Integer halves: x 100 and width 81 give 140.
            const auto x = juce::String ((int) button["x"] + (int) button["width"] / 2);
            const auto y = juce::String ((int) button["y"] + (int) button["height"] / 2);
            Process click ("/usr/bin/xdotool",
                           { "search", "--sync", "--onlyvisible", "--name", "^Firmware Updater$",
                             "mousemove", "--window", "%1", x, y, "click", "1" },
                           display);
            // A timeout gives an empty status, which also differs from 0.
            if (click.waitForExit (10000) != 0)
                return false;
            if (waitForWindow (
                    report, [] (const juce::var& w) { return ! (bool) w["updateEnabled"]; }, 1000))
                return true;
        }
        return false;
    }

    juce::StringArray imageHex()
    {
        juce::StringArray messages;
        // Keeps the messages' order, as tests compare by index and take entry 0 for the erase
        // message.
        for (const auto& m : model::messagesOf (FirmwareClass()))
            messages.add (juce::String::toHexString (m.getRawDataPointer(), m.size()).toUpperCase());
        return messages;
    }
} // namespace e2e
