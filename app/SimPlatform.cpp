/*
 * Splits the simulator's own options from the command line, builds a simulated pedal on a virtual
 * MIDI service, and keeps a JSON report of the run on disk. Options are parsed before the platform
 * is constructed, since the clock's scale, the pedal's scenario and the report's path come from
 * them. From started to ended a timer rewrites the whole report from the pedal's current state,
 * and ended writes it a last time with the exit code.
 */
#include "app/SimPlatform.h"

namespace app
{
    // Fills result as it goes and stops at the first error, so options read before the bad one are
    // already stored when the error text comes back. An empty string means success.
    juce::String SimPlatform::parseOptions (const juce::StringArray& arguments, Options& result)
    {
        juce::StringArray rest;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];
            const bool hasValue = i + 1 < arguments.size();

            if (argument == "--pedal")
            {
                // The increment also steps over the value, which keeps it out of rest.
                const auto scenario = hasValue ? sim::findScenario (arguments[++i]) : std::nullopt;
                if (! scenario.has_value())
                    return "--pedal takes one of: " + sim::getScenarioNames().joinIntoString (", ");
                result.scenario = *scenario;
            }
            else if (argument == "--time-scale")
            {
                const auto value = hasValue ? arguments[++i] : juce::String();
                const double scale = value.getDoubleValue();
                // The character check refuses "-2" and "1e3", the comparison refuses "0". A
                // missing value arrives here as an empty string, reads as 0 and is refused too.
                if (! value.containsOnly ("0123456789.") || scale <= 0.0)
                    return "--time-scale takes a positive number (1 is real time)";
                result.timeScale = scale;
            }
            else if (argument == "--report")
            {
                if (! hasValue)
                    return "--report takes a file name";
                result.report = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
            }
            else
            {
                rest.add (argument);
            }
        }

        result.rest = rest.joinIntoString (" ");
        return {};
    }

    // Each part is built on the one before: the clock needs the options, the service the clock,
    // and the pedal both. The members' declaration order has to keep to this.
    SimPlatform::SimPlatform (const Options& simOptions)
        : options (simOptions)
        , clock (std::make_unique<sim::ScaledClock> (options.timeScale))
        , service (std::make_unique<sim::VirtualMidiService> (*clock))
    {
        sim::PedalSettings settings;
        settings.scenario = options.scenario;
        pedal = std::make_unique<sim::SimulatedPedal> (*clock, *service, settings);
        pedal->plugIn();
    }

    namespace
    {
        juce::String modeName (sim::SimulatedPedal::Mode mode)
        {
            switch (mode)
            {
                case sim::SimulatedPedal::Mode::off:        return "off";
                case sim::SimulatedPedal::Mode::boot:       return "boot";
                case sim::SimulatedPedal::Mode::restarting: return "restarting";
                case sim::SimulatedPedal::Mode::normal:     return "normal";
            }
            return {};
        }
    } // namespace

    void SimPlatform::started (WindowState windowState)
    {
        describeWindow = std::move (windowState);

        if (options.report != juce::File())
        {
            // The first report is written at once, so a reader need not wait for the first tick.
            // The timer's 200 ms are real time, whatever the time scale.
            writeReport ({});
            startTimer (200);
        }
    }

    void SimPlatform::timerCallback()
    {
        writeReport ({});
    }

    void SimPlatform::ended (int exitCode)
    {
        // Stopped first, or a later tick would replace the final report with one that has no exit
        // code.
        stopTimer();
        if (options.report != juce::File())
            writeReport (exitCode);
        describeWindow = nullptr;
    }

    void SimPlatform::writeReport (const juce::var& exitCode)
    {
        juce::Array<juce::var> received;
        for (const auto& r : pedal->getReceived())
        {
            auto* m = new juce::DynamicObject();
            m->setProperty ("time", r.time);
            m->setProperty ("length", (int) r.bytes.size());
            // Pairs of digits with spaces between: the bytes f0, 01, f7 give "F0 01 F7", with
            // length 3.
            m->setProperty ("bytes", juce::String::toHexString (r.bytes.data(), (int) r.bytes.size()).toUpperCase());
            received.add (juce::var (m));
        }

        const auto state = pedal->getState();
        auto* pedalState = new juce::DynamicObject();
        pedalState->setProperty ("mode", modeName (state.mode));
        pedalState->setProperty ("version", juce::String (state.version));
        pedalState->setProperty ("imageIntact", state.imageIntact);
        pedalState->setProperty ("dataMessagesWritten", state.dataMessagesWritten);
        pedalState->setProperty ("messagesLost", state.messagesLost);
        pedalState->setProperty ("restarts", state.restarts);

        auto* report = new juce::DynamicObject();
        report->setProperty ("scenario", sim::getScenarioName (options.scenario));
        report->setProperty ("timeScale", options.timeScale);
        report->setProperty ("received", received);
        report->setProperty ("pedal", juce::var (pedalState));
        report->setProperty ("window", describeWindow != nullptr ? describeWindow() : juce::var());
        // Void while the program runs.
        report->setProperty ("exitCode", exitCode);

        // Written whole to a temporary file and moved into place, so that a
        // reader never sees half a report.
        const juce::TemporaryFile file (options.report);
        // If the temporary file cannot be written, the move is not tried and the earlier report
        // stays. A failure is only printed: the run goes on, and the next tick tries again.
        if (! file.getFile().replaceWithText (juce::JSON::toString (juce::var (report))) || ! file.overwriteTargetFileWithTemporary())
            std::fprintf (stderr, "fwupdater-sim: cannot write the report to %s\n", options.report.getFullPathName().toRawUTF8());
    }
} // namespace app
