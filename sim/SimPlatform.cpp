/*
 * Puts the simulated pedal, its MIDI service and the scaled clock together, reads the simulator's
 * own options and writes the JSON report. The constructor plugs the pedal in; started() then
 * starts two timers, one that rewrites the report and one that measures how late the message
 * thread runs, and ended() stops both and writes the last report with the exit code. Each rewrite
 * takes the pedal's state and the view's texts afresh, but formats only the messages received
 * since the one before.
 */
#include "sim/SimPlatform.h"

#include "downloader/Pacing.h"
#include "sim/ViewReport.h"

namespace sim
{
    SimPlatform::SimPlatform (const Options& simOptions)
        : options (simOptions)
        , clock (std::make_unique<ScaledClock> (options.timeScale))
        , service (std::make_unique<VirtualMidiService> (*clock))
    {
        PedalSettings settings;
        settings.scenario = options.scenario;
        // Made in the order clock, service, pedal, as each takes a reference to those before it.
        pedal = std::make_unique<SimulatedPedal> (*clock, *service, settings);
        pedal->plugIn();

        // The pedal exists in this scenario too, without ports, so that writeReport() can read its
        // state as in any other.
        if (options.scenario == PedalScenario::noMidiSystem)
            service->setUnavailableReason ("No MIDI system: the simulated MIDI service is switched off (--pedal no-midi-system)");
    }

    namespace
    {
        // Taken off the longest gap in the report: ticks 12 ms apart count as a stall of 10 ms.
        constexpr int stallMeterPeriodMs = 2;

        /** The words joined by ", ", broken into lines that fit the usage's
            width, each starting with the indent. */
        juce::String wrapped (const juce::StringArray& words, const juce::String& indent)
        {
            constexpr int width = 78;
            juce::String text, line = indent;
            for (int i = 0; i < words.size(); ++i)
            {
                const auto word = words[i] + (i + 1 < words.size() ? "," : "");
                // Breaks only a line that already holds a word, so a word longer than the width
                // gets a line to itself rather than an endless row of empty ones. With 70
                // characters on the line, a word of 8 with its comma makes 70 + 1 + 8 = 79, over
                // 78, and moves to the next line.
                if (line.length() > indent.length() && line.length() + 1 + word.length() > width)
                {
                    text << line << "\n";
                    line = indent;
                }
                line << (line.length() > indent.length() ? " " : "") << word;
            }
            return text + line + "\n";
        }
    } // namespace

    // Three kinds of result: nullopt when the argument is none of the simulator's, an empty string
    // when the option was taken, and otherwise the message that says what is wrong with its value.
    // An option that fails leaves the earlier setting as it was.
    std::optional<juce::String> SimCommandLine::take (const juce::StringArray& arguments, int& i)
    {
        std::optional<juce::String> value;

        if (app::CommandLine::readValue (arguments, i, "--pedal", value))
        {
            const auto scenario = value.has_value() ? findScenario (*value) : std::nullopt;
            if (! scenario.has_value())
                return "--pedal takes one of: " + getScenarioNames().joinIntoString (", ");
            options.scenario = *scenario;
            return juce::String();
        }

        if (app::CommandLine::readValue (arguments, i, "--time-scale", value))
        {
            const auto text = value.value_or (juce::String());
            const double scale = text.getDoubleValue();
            // The character test refuses signs and exponents such as "-1" or "1e3"; the value test
            // refuses "0", which would stop the clock's time.
            if (text.isEmpty() || ! text.containsOnly ("0123456789.") || scale <= 0.0)
                return juce::String ("--time-scale takes a positive number (1 is real time)");
            options.timeScale = scale;
            return juce::String();
        }

        if (app::CommandLine::readValue (arguments, i, "--report", value))
        {
            if (! value.has_value() || value->isEmpty())
                return juce::String ("--report takes a file name");
            // A relative name counts from the working directory; an absolute path is kept as it
            // is.
            options.report = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
            return juce::String();
        }

        return std::nullopt;
    }

    juce::String SimCommandLine::usage() const
    {
        juce::String text;
        text << "\n"
             << "Simulator build (a simulated pedal on a virtual MIDI service):\n"
             << "  --pedal SCENARIO  the pedal's behaviour, one of:\n"
             << wrapped (getScenarioNames(), juce::String::repeatedString (" ", 20))
             << "  --time-scale F    run the clock F times real time (0.1: ten times faster)\n"
             << "  --report FILE     write the run's state and what the pedal received as JSON\n";
        return text;
    }

    void SimPlatform::StallMeter::timerCallback()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Only the longest gap is kept, so one long block of the message thread stays visible
        // however many punctual ticks follow.
        longestGap = juce::jmax (longestGap, now - lastTick);
        lastTick = now;

        // Taken once, at the first text beyond the bare "Device:" label; the negative start value
        // marks it as not yet seen. It is wall-clock time, unlike the gaps, so that a script
        // outside the process can compare it with its own clock.
        if (deviceShownAt < 0.0 && (platform.shownWindow != nullptr || platform.shownConsole != nullptr)
            && platform.describeView()["device"].toString().trim() != "Device:")
            deviceShownAt = (double) juce::Time::currentTimeMillis();
    }

    void SimPlatform::started (const view::MainUI* window, const view::ConsoleView* console)
    {
        shownWindow = window;
        shownConsole = console;

        if (options.report != juce::File())
        {
            // A first report at once, so that a watching script has a file to read before the
            // timer's first 200 ms are over.
            writeReport ({});
            startTimer (200);
            // Set before the meter starts; from its initial 0 the first gap would be the whole
            // value of the millisecond counter.
            stallMeter.lastTick = juce::Time::getMillisecondCounterHiRes();
            stallMeter.startTimer (stallMeterPeriodMs);
        }
    }

    void SimPlatform::timerCallback()
    {
        writeReport ({});
    }

    void SimPlatform::ended (int exitCode)
    {
        stopTimer();
        stallMeter.stopTimer();
        // Written while the view pointers are still set, so that the last report holds the final
        // texts beside the exit code. They are cleared right after, as the views are not owned
        // here.
        if (options.report != juce::File())
            writeReport (exitCode);
        shownWindow = nullptr;
        shownConsole = nullptr;
    }

    juce::var SimPlatform::describeView() const
    {
        if (shownWindow != nullptr)
            return describeWindow (*shownWindow);
        if (shownConsole != nullptr)
            return describeConsole (*shownConsole);
        return {};
    }

    void SimPlatform::writeReport (const juce::var& exitCode)
    {
        // Each message's text is made once and kept: formatting the whole
        // list at every rewrite would cost several times the processor time
        // of the update itself.
        const auto received = pedal->getReceived();
        // Goes on from where the last rewrite stopped. This relies on the pedal only ever adding
        // to the end of its list; if entries were removed or reordered there, the kept text would
        // no longer match.
        for (; receivedCount < received.size(); ++receivedCount)
        {
            const auto& r = received[receivedCount];
            auto* m = new juce::DynamicObject();
            m->setProperty ("time", r.time);
            m->setProperty ("length", (int) r.bytes.size());
            m->setProperty ("bytes", juce::String::toHexString (r.bytes.data(), (int) r.bytes.size()).toUpperCase());
            if (receivedCount > 0)
                receivedText += ",\n    ";
            receivedText += juce::JSON::toString (juce::var (m), true).toStdString();
        }

        // Read under a separate lock from the messages above, so the state may already count a
        // message that enters the list only at the next rewrite.
        const auto state = pedal->getState();
        // Each raw DynamicObject is reference counted and is owned from the moment a juce::var
        // wraps it.
        auto* pedalState = new juce::DynamicObject();
        pedalState->setProperty ("mode", getModeName (state.mode));
        pedalState->setProperty ("version", juce::String (state.version));
        pedalState->setProperty ("imageIntact", state.imageIntact);
        pedalState->setProperty ("dataMessagesWritten", state.dataMessagesWritten);
        pedalState->setProperty ("messagesLost", state.messagesLost);
        pedalState->setProperty ("restarts", state.restarts);

        auto* report = new juce::DynamicObject();
        report->setProperty ("scenario", getScenarioName (options.scenario));
        report->setProperty ("timeScale", options.timeScale);
        // The pace the updater keeps with the pedal, in the pedal's time: a
        // benchmark reads it here rather than keep a copy.
        auto* pacing = new juce::DynamicObject();
        pacing->setProperty ("eraseStepMs", downloader::pacing::eraseStepMs);
        pacing->setProperty ("eraseSteps", downloader::pacing::eraseSteps);
        pacing->setProperty ("autoUpdatePackagePauseMs", downloader::pacing::autoUpdatePackagePauseMs);
        pacing->setProperty ("interactivePackagePauseMs", downloader::pacing::interactivePackagePauseMs);
        report->setProperty ("pacing", juce::var (pacing));
        report->setProperty ("pedal", juce::var (pedalState));

        // The second pedal of the two-pedal scenarios: its state and the
        // command byte of each message it received (never firmware).
        if (const auto* twin = pedal->getTwin())
        {
            const auto twinState = twin->getState();
            auto* other = new juce::DynamicObject();
            other->setProperty ("mode", getModeName (twinState.mode));
            other->setProperty ("version", juce::String (twinState.version));
            other->setProperty ("dataMessagesWritten", twinState.dataMessagesWritten);
            juce::StringArray commands;
            for (const auto& r : twin->getReceived())
                commands.add (r.bytes.size() > 6 ? juce::String::toHexString (r.bytes[6]).paddedLeft ('0', 2).toUpperCase() : juce::String ("-"));
            other->setProperty ("receivedCommands", commands.joinIntoString (" "));
            report->setProperty ("otherPedal", juce::var (other));
        }

        report->setProperty ("window", describeView());
        report->setProperty ("deviceShownAtEpochMs", stallMeter.deviceShownAt);
        // The period itself is not a stall.
        report->setProperty ("longestMessageThreadStallMs", juce::jmax (0.0, stallMeter.longestGap - stallMeterPeriodMs));
        // Void while the program runs.
        report->setProperty ("exitCode", exitCode);

        // The received messages go last, written from the kept text: no copy
        // of the whole report is made at each rewrite.
        const auto others = juce::JSON::toString (juce::var (report)).upToLastOccurrenceOf ("}", false, false).trimEnd()
                            + ",\n  \"received\": [\n    ";
        // Closes the array and then the object whose own last brace was cut off above. With no
        // message received the array is simply empty.
        static constexpr char end[] = "\n  ]\n}\n";

        // Written whole to a temporary file and moved into place, so that a
        // reader never sees half a report.
        const juce::TemporaryFile file (options.report);
        bool written = false;
        {
            juce::FileOutputStream out (file.getFile());
            // The literal's terminating zero is left out by the - 1; written to the file it would
            // make the JSON invalid.
            written = out.openedOk()
                      && out.write (others.toRawUTF8(), others.getNumBytesAsUTF8())
                      && out.write (receivedText.data(), receivedText.size())
                      && out.write (end, sizeof (end) - 1);
            // The stream buffers, so a full disk may show only at the flush; the status is
            // therefore read after it. The block then closes the file before it is moved.
            out.flush();
            written = written && out.getStatus().wasOk();
        }

        // A failure leaves the earlier report in place and does not stop the run; while the timer
        // runs, the next tick tries again.
        if (! written || ! file.overwriteTargetFileWithTemporary())
            std::fprintf (stderr, "fwupdater-sim: cannot write the report to %s\n", options.report.getFullPathName().toRawUTF8());
    }
} // namespace sim
