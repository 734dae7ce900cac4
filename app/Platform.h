#pragma once

#include "midi/Clock.h"
#include "midi/MidiService.h"

#include <cstdio>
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

        virtual midi::MidiService& getMidiService() = 0;
        virtual midi::Clock& getClock() = 0;

        /** What the view shows: its texts, progress and button state. */
        using WindowState = std::function<juce::var()>;

        /** Called once the view is up, before the message loop runs; the
            function may be called on the message thread until ended. */
        virtual void started (WindowState /*windowState*/) {}

        /** Called once at the end of shutdown with the process's exit code. */
        virtual void ended (int /*exitCode*/) {}
    };

    /** The computer's own MIDI service and time. */
    std::unique_ptr<Platform> createSystemPlatform();

    /** Gives a program started from a command prompt that prompt's console
        for its standard streams, where the system starts a windowed program
        without one (Windows); does nothing elsewhere. Called first thing. */
    void useParentConsole();

    /** True when there is a screen to show the window on. On X11 that needs
        DISPLAY: without it the framework would try ":0" by itself, and show
        the window on whatever desktop that is, rather than leave a remote
        shell's run on its terminal. */
    bool hasGraphicalDisplay();

    /** True when the stream is a terminal, where a line can be rewritten in place. */
    bool isTerminal (std::FILE* stream);

    /** Ends the process with the exit code, once the application and the
        framework have shut down and every MIDI port is closed (the product's
        entry calls it last). Under Wine it first lets the MIDI driver's
        thread end, which would otherwise crash the exit. */
    [[noreturn]] void endProcess (int exitCode);
} // namespace app
