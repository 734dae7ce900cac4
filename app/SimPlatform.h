#pragma once

#include "app/Platform.h"
#include "sim/ScaledClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"

namespace app
{
    /** The simulator build's platform: a virtual MIDI service with a simulated
        pedal plugged in, both on one clock scaled by --time-scale, and a JSON
        report of the run written at the end (--report).

        Message thread only; the pedal and the service do their own locking.
    */
    class SimPlatform final : public Platform
    {
    public:
        struct Options
        {
            sim::PedalScenario scenario = sim::PedalScenario::healthy;
            double timeScale = 1.0;
            juce::File report; // none when it is juce::File()
            juce::String rest;  // the command line without the simulator's options
        };

        /** Reads the simulator's options out of the command-line arguments;
            an error text when one is wrong. */
        static juce::String parseOptions (const juce::StringArray& arguments, Options& options);

        explicit SimPlatform (const Options& options);

        juce::String configure (const juce::String&) override { return options.rest; }
        midi::MidiService& getMidiService() override { return *service; }
        midi::Clock& getClock() override { return *clock; }
        void ended (int exitCode, const juce::var& windowState) override;

    private:
        const Options options;
        // Destroyed pedal first, then the service, then the clock they run on.
        std::unique_ptr<sim::ScaledClock> clock;
        std::unique_ptr<sim::VirtualMidiService> service;
        std::unique_ptr<sim::SimulatedPedal> pedal;
    };
} // namespace app
