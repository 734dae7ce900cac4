// The operating system's side of the application: the computer's MIDI
// service and time, the screen, and the program's standard streams.

#include "app/Platform.h"

#include "midi/JuceMidiService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#if JUCE_WINDOWS
 #include <io.h>
 #include <windows.h>
#else
 #include <unistd.h>
#endif

namespace app
{
    namespace
    {
        class SystemPlatform final : public Platform
        {
        public:
            midi::MidiService& getMidiService() override { return service; }
            midi::Clock& getClock() override { return clock; }

        private:
            midi::JuceMidiService service;
            midi::RealClock clock;
        };
    } // namespace

    std::unique_ptr<Platform> createSystemPlatform()
    {
        return std::make_unique<SystemPlatform>();
    }

    void useParentConsole()
    {
       #if JUCE_WINDOWS
        // A windowed program gets no console of its own. Started from a
        // command prompt it borrows the prompt's, so that --help, --version,
        // --list-devices and a run without a window print where they were
        // asked. Streams already redirected to a file or a pipe are kept.
        // (The framework does this itself only for MSVC builds.)
        if (AttachConsole (ATTACH_PARENT_PROCESS) == 0)
            return;

        FILE* reopened = nullptr;
        if (_fileno (stdout) < 0 || _get_osfhandle (_fileno (stdout)) < 0)
            reopened = std::freopen ("CONOUT$", "w", stdout);
        if (_fileno (stderr) < 0 || _get_osfhandle (_fileno (stderr)) < 0)
            reopened = std::freopen ("CONOUT$", "w", stderr);
        juce::ignoreUnused (reopened);
       #endif
    }

    bool hasGraphicalDisplay()
    {
       #if JUCE_LINUX || JUCE_BSD
        const auto* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return false;
       #endif

        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    bool isTerminal (std::FILE* stream)
    {
       #if JUCE_WINDOWS
        return _isatty (_fileno (stream)) != 0;
       #else
        return isatty (fileno (stream)) != 0;
       #endif
    }

    void endProcess (int exitCode)
    {
       #if JUCE_WINDOWS
        // Everything of ours has ended by now, the MIDI ports closed and the
        // log written. ExitProcess would next stop the remaining threads one
        // by one and then run every library's detach code. Under Wine 8 one
        // of those threads is its ALSA MIDI driver's notification thread
        // (the one that calls the framework's MIDI input back), waiting
        // inside the driver; once a MIDI input has been used, stopping it
        // that way can crash the whole process (SIGSEGV, exit status 139)
        // after the updater has reached its verdict. TerminateProcess ends
        // every thread at once with the exit code; nothing of ours is left
        // for the detach code to do but the C streams, flushed here.
        std::fflush (nullptr);
        TerminateProcess (GetCurrentProcess(), (UINT) exitCode);
       #endif
        std::exit (exitCode);
    }
} // namespace app
