#pragma once

#include "midi/MidiService.h"
#include "runtime/Clock.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace view
{
    class ConsoleView;
    class MainUI;
} // namespace view

namespace app
{
    /** Holds the computer awake, and its session open, for as long as it lives. */
    class KeepAwake
    {
    public:
        virtual ~KeepAwake() = default;
    };

    /** Why the computer is held while the pedal's firmware is being
        replaced, in the words the system shows the owner. */
    extern const char* const keepAwakeReason;

    /** Asks the system not to sleep, suspend on a closed lid, log off or shut
        down while the pedal has no working firmware (how each system is
        asked: docs/PLATFORMS.md). Where the session ends all the same,
        sessionEnds is called on the message thread, and the process may be
        ended as soon as it returns; nativeWindow is the main window, which
        Windows asks before the session ends.

        Null, with the reason in whyNot, where the system cannot be asked.
        Message thread; released on the same thread. */
    std::unique_ptr<KeepAwake> keepComputerAwake (juce::String& whyNot, void* nativeWindow = nullptr,
                                                  std::function<void()> sessionEnds = {});

    /** From the erase message to the outcome a hang-up (SIGHUP: the terminal
        or the SSH session gone) does not end the run, where the update can
        still finish without anybody watching; outside that time it ends the
        run as SIGTERM does. Held at the erase message, released at the
        outcome: the release says whether a hang-up came meanwhile, after
        which the run is to end. Message thread; does nothing on Windows. */
    void holdHangUps();
    bool releaseHangUps();

    /** This computer's one updater: the lock of the single-instance rule,
        held for as long as it lives, by whichever user started it. While
        held, a later start of the same user brings the window forward.
        Made, used and destroyed on the message thread. */
    class InstanceLock
    {
    public:
        virtual ~InstanceLock() = default;
    };

    /** Who holds the lock, for a start that did not get it. */
    struct RunningInstance
    {
        enum class Holder
        {
            sameUser,  // asked to come forward
            otherUser, // of the user named in user, where the system says
            unknown    // a holder that does not answer
        };

        Holder holder = Holder::unknown;
        juce::String user;
    };

    /** Takes the lock keyed on the name, for the whole computer; or, where
        another process holds it, returns null and says who in running, after
        asking a holder of this user's to bring its window forward. The
        system, not the holder, says whose a lock is, and a holder of another
        user is never asked anything (each system's lock: docs/PLATFORMS.md).

        Message thread, where comeForward is called too. */
    std::unique_ptr<InstanceLock> takeInstanceLock (const juce::String& name, std::function<void()> comeForward,
                                                    RunningInstance& running);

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
        virtual runtime::Clock& getClock() = 0;

        /** Called once the view is up, before the message loop runs, with
            the main window, or with the terminal's view where the run shows
            no window (the other is null). Both stay valid until ended, on
            the message thread. */
        virtual void started (const view::MainUI* /*window*/, const view::ConsoleView* /*console*/) {}

        /** Called once at the end of shutdown with the process's exit code. */
        virtual void ended (int /*exitCode*/) {}

        /** Keeps the computer awake and its session open while the pedal has
            no working firmware: made at the erase message, destroyed at the
            update's outcome (or at shutdown). Both platforms ask the
            computer they run on (keepComputerAwake). */
        virtual std::unique_ptr<KeepAwake> keepAwake (juce::String& whyNot, void* nativeWindow, std::function<void()> sessionEnds)
        {
            return keepComputerAwake (whyNot, nativeWindow, std::move (sessionEnds));
        }
    };

    /** The computer's own MIDI service and time. */
    std::unique_ptr<Platform> createSystemPlatform();

    /** The computer's own MIDI service, pausing on the given clock: WinMM
        through the updater's own port layer on Windows, the framework's on
        Linux. */
    std::unique_ptr<midi::MidiService> createSystemMidiService (runtime::Clock& clock);

    /** Makes the system's requests to end the program go through the
        application's shutdown, as the framework's own handling of SIGINT
        does: on Linux SIGTERM and SIGHUP (the end of the session or of the
        terminal, held during the update: holdHangUps) too; on Windows the
        console's Ctrl+C, Ctrl+Break and close, log-off and shut-down events.
        A write to a standard stream whose reader has gone fails and is
        dropped, rather than end the process (SIGPIPE ignored). Called once
        on the message thread, once the framework has set up its message
        loop. */
    void routeEndRequestsToShutdown();

    /** Gives a program started from a command prompt that prompt's console
        for its standard streams, where the system starts a windowed program
        without one (Windows); does nothing elsewhere. Called first thing. */
    void useParentConsole();

    /** False where no screen is meant at all. On X11 that needs DISPLAY:
        without it the framework would try ":0" by itself, and show the
        window on whatever desktop that is, rather than leave a remote shell's
        run on its terminal. Connects to nothing. */
    bool mayHaveGraphicalDisplay();

    /** True when there is a screen to show the window on: connects to it
        (on X11 tens of milliseconds). */
    bool hasGraphicalDisplay();

    /** Sets the rate at which the framework paints the windows' repaints, on
        Linux its displays' refresh rate, to a low fixed one. Called
        once on the message thread, before the first window goes on the
        desktop; does nothing elsewhere. */
    void paceWindowRepaints();

    /** True when the stream is a terminal, where a line can be rewritten in place. */
    bool isTerminal (std::FILE* stream);

    /** Ends the process with the exit code, once the application and the
        framework have shut down and every MIDI port is closed (the product's
        entry calls it last). Under Wine it first lets the MIDI driver's
        thread end, which would otherwise crash the exit. */
    [[noreturn]] void endProcess (int exitCode);
} // namespace app
