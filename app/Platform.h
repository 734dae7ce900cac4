#pragma once

#include "midi/Clock.h"
#include "midi/MidiService.h"

#include <functional>

namespace app
{
    /** What the application plugs its port layer and its pauses into: the
        computer's MIDI service and time in the product, a virtual MIDI
        service with a simulated pedal in the simulator build.

        Message thread only. Outlives every component the application owns.
    */
    class Platform
    {
    public:
        virtual ~Platform() = default;

        /** Takes the platform's own options out of the command line and
            returns the rest, which decides the kind of run. */
        virtual juce::String configure (const juce::String& commandLine) { return commandLine; }

        virtual midi::MidiService& getMidiService() = 0;
        virtual midi::Clock& getClock() = 0;

        /** What the window shows: its texts, progress and button state. */
        using WindowState = std::function<juce::var()>;

        /** Called once the window is up, before the message loop runs; the
            function may be called on the message thread until ended. */
        virtual void started (WindowState /*windowState*/) {}

        /** Called once at the end of shutdown with the process's exit code. */
        virtual void ended (int /*exitCode*/) {}
    };

    /** The computer's own MIDI service and time. */
    std::unique_ptr<Platform> createSystemPlatform();
} // namespace app
