#pragma once

#include <juce_events/juce_events.h>

#include "app/CommandLine.h"
#include "app/Platform.h"
#include "sim/ScaledClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"

#include <string>

namespace sim
{
    /** The simulator build's platform: a virtual MIDI service with a
        simulated pedal plugged in, on one clock scaled by --time-scale, and a
        JSON report of the run (--report) that a script can watch: the
        window's texts, rewritten several times a second, the exit code at
        the end, and for the benchmarks the first device line's moment and
        the message thread's longest stall.

        Message thread only; the pedal and the service lock for themselves.
    */
    class SimPlatform final : public app::Platform, private juce::Timer
    {
    public:
        struct Options
        {
            PedalScenario scenario = PedalScenario::healthy;
            double timeScale = 1.0;
            juce::File report; // none when it is juce::File()
        };

        explicit SimPlatform (const Options& options);

        midi::MidiService& getMidiService() override { return *service; }
        runtime::Clock& getClock() override { return *clock; }
        void started (const view::MainUI* window, const view::ConsoleView* console) override;
        void ended (int exitCode) override;

    private:
        void timerCallback() override;
        /** What the view shows now, for the report; void before started and after ended. */
        juce::var describeView() const;
        void writeReport (const juce::var& exitCode);

        /** Ticks every few milliseconds on the message thread: a late tick
            is a stall. */
        struct StallMeter final : juce::Timer
        {
            explicit StallMeter (SimPlatform& p)
                : platform (p) {}
            void timerCallback() override;
            SimPlatform& platform;
            double lastTick = 0.0;       // juce::Time::getMillisecondCounterHiRes
            double longestGap = 0.0;     // milliseconds between two ticks
            double deviceShownAt = -1.0; // juce::Time::currentTimeMillis, once a device line is shown
        };

        const Options options;
        const view::MainUI* shownWindow = nullptr;       // while started
        const view::ConsoleView* shownConsole = nullptr; // while started
        StallMeter stallMeter { *this };
        // The report's text of the first receivedCount messages the pedal
        // received, kept between rewrites (message thread only).
        std::string receivedText;
        size_t receivedCount = 0;
        // Destroyed pedal first, then the service, then the clock they run on.
        std::unique_ptr<ScaledClock> clock;
        std::unique_ptr<VirtualMidiService> service;
        std::unique_ptr<SimulatedPedal> pedal;
    };

    /** The simulator build's own options, beside the updater's: --pedal
        SCENARIO, --time-scale F and --report FILE. Read on the message
        thread at start-up, with the rest of the command line. */
    struct SimCommandLine final : app::CommandLine::Extension
    {
        std::optional<juce::String> take (const juce::StringArray& arguments, int& i) override;
        juce::String usage() const override;

        SimPlatform::Options options;
    };
} // namespace sim
