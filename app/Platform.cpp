// The operating system's side of the application: the computer's MIDI
// service and time, the screen, the program's standard streams, the system's
// requests to end it, and keeping the computer awake and its session open.

#include "app/Platform.h"

#if JUCE_WINDOWS
 #include "midi/WinMmMidiService.h"
#else
 #include "midi/JuceMidiService.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#if JUCE_WINDOWS
 #include <io.h>
 #include <windows.h>
 #include <mmsystem.h>
 #include <tlhelp32.h>
 #include <vector>
#else
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <systemd/sd-bus.h>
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
            midi::RealClock clock;
           #if JUCE_WINDOWS
            // WinMM through the updater's own port layer: a send has a limit,
            // and no buffer the driver holds is ever freed under it.
            midi::WinMmMidiService service { midi::systemWinMm(), clock };
           #else
            midi::JuceMidiService service;
           #endif
        };

       #if JUCE_WINDOWS
        /** Wine's ALSA MIDI driver (winealsa.drv) calls MIDI inputs back from
            a thread of its own that waits inside the driver's Linux side.
            Wine 8 stops such a thread badly when the process exits under it:
            once a MIDI input has been used, the exit crashes (SIGSEGV, exit
            status 139) after the updater has reached its verdict, whether
            the process ends with ExitProcess or TerminateProcess. Released
            first, the thread ends by itself. The release is what the
            library's own detach would send later (DRV_FREE, which only tells
            the thread to end), and it is sent when every port is closed.
            Windows has no such module: there this does nothing. */
        void releaseWineMidiDriver()
        {
            auto* driver = GetModuleHandleW (L"winealsa.drv");
            if (driver == nullptr)
                return;

            using DriverProc = LRESULT (CALLBACK*) (DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
            using QueryThread = LONG (WINAPI*) (HANDLE, int, void*, ULONG, ULONG*);
            const auto driverProc = (DriverProc) (void*) GetProcAddress (driver, "DriverProc");
            const auto queryThread = (QueryThread) (void*) GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "NtQueryInformationThread");
            if (driverProc == nullptr || queryThread == nullptr)
                return;

            // The driver's threads are those that started in its image.
            const auto base = (const char*) driver;
            const auto* dos = (const IMAGE_DOS_HEADER*) base;
            const auto* nt = (const IMAGE_NT_HEADERS*) (base + dos->e_lfanew);
            const auto end = base + nt->OptionalHeader.SizeOfImage;

            std::vector<HANDLE> threads;
            const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
            if (snapshot == INVALID_HANDLE_VALUE)
                return;
            THREADENTRY32 entry {};
            entry.dwSize = sizeof (entry);
            for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
            {
                if (entry.th32OwnerProcessID != GetCurrentProcessId())
                    continue;
                if (auto thread = OpenThread (SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID))
                {
                    const char* start = nullptr;
                    constexpr int threadQuerySetWin32StartAddress = 9;
                    if (queryThread (thread, threadQuerySetWin32StartAddress, &start, sizeof (start), nullptr) == 0
                        && start >= base && start < end)
                        threads.push_back (thread);
                    else
                        CloseHandle (thread);
                }
            }
            CloseHandle (snapshot);

            driverProc (0, nullptr, DRV_FREE, 0, 0);

            // Ended at once in practice; the limit only keeps a wedged driver
            // from holding the exit up.
            if (! threads.empty())
                WaitForMultipleObjects ((DWORD) threads.size(), threads.data(), TRUE, 2000);
            for (auto thread : threads)
                CloseHandle (thread);
        }
       #endif

       #if JUCE_WINDOWS
        /** The message thread's execution state, asked for from the erase
            message to the outcome, and given the main window, a block on
            ending the session: the block reason on the window, and its
            window procedure ahead of the framework's (a subclass), which
            answers WM_QUERYENDSESSION "not now" and hands WM_ENDSESSION on.
            Made and destroyed on the message thread, where the window's
            messages arrive too; one at a time. */
        class ExecutionState final : public KeepAwake
        {
        public:
            ExecutionState (HWND mainWindow, std::function<void()> ends)
                : window (mainWindow), sessionEnds (std::move (ends))
            {
                if (window == nullptr)
                    return;
                ShutdownBlockReasonCreate (window, juce::String (keepAwakeReason).toWideCharPointer());
                active = this;
                framework = (WNDPROC) SetWindowLongPtrW (window, GWLP_WNDPROC, (LONG_PTR) &windowProcedure);
            }

            ~ExecutionState() override
            {
                if (window != nullptr && IsWindow (window))
                {
                    if ((WNDPROC) GetWindowLongPtrW (window, GWLP_WNDPROC) == &windowProcedure)
                        SetWindowLongPtrW (window, GWLP_WNDPROC, (LONG_PTR) framework);
                    ShutdownBlockReasonDestroy (window);
                }
                active = nullptr;
                SetThreadExecutionState (ES_CONTINUOUS);
            }

        private:
            static LRESULT CALLBACK windowProcedure (HWND h, UINT message, WPARAM wParam, LPARAM lParam)
            {
                auto* self = active;
                if (self == nullptr || h != self->window)
                    return DefWindowProcW (h, message, wParam, lParam);

                if (message == WM_QUERYENDSESSION)
                    return FALSE;

                if (message == WM_ENDSESSION && wParam != FALSE)
                {
                    // The session ends anyway: the process may be ended as
                    // soon as this returns. The handler may destroy this
                    // object, so it is called from a copy, and nothing of
                    // the object is used afterwards.
                    if (const auto ends = self->sessionEnds)
                        ends();
                    return 0;
                }

                return CallWindowProcW (self->framework, h, message, wParam, lParam);
            }

            static inline ExecutionState* active = nullptr;
            const HWND window;
            const std::function<void()> sessionEnds;
            WNDPROC framework = nullptr;
        };
       #elif JUCE_LINUX || JUCE_BSD
        // The framework's SIGINT handler: it marks the interrupt, and its
        // message loop quits when it next looks. Set once, on the message
        // thread, before the handlers that use it are installed.
        void (*frameworkInterruptHandler) (int) = nullptr;

        void endRequested (int)
        {
            frameworkInterruptHandler (SIGINT);
        }

        // Set and read on the message thread, read by the handler below.
        volatile std::sig_atomic_t hangUpsHeld = 0;
        // Set by the handler, read and cleared on the message thread.
        volatile std::sig_atomic_t hangUpHeldBack = 0;

        void hangUpRequested (int)
        {
            if (hangUpsHeld != 0)
                hangUpHeldBack = 1;
            else
                frameworkInterruptHandler (SIGINT);
        }
       #endif

       #if JUCE_LINUX
        /** A systemd-logind inhibitor lock: logind holds off sleep, the lid
            switch's suspend and shut-down until the file descriptor it gave
            is closed. (A sleep lock alone does not stop the lid's suspend:
            logind ignores those for the lid by default.) */
        class LogindInhibitor final : public KeepAwake
        {
        public:
            explicit LogindInhibitor (int lockFd) : fd (lockFd) {}
            ~LogindInhibitor() override { close (fd); }

        private:
            const int fd;
        };

        std::unique_ptr<KeepAwake> takeInhibitorLock (juce::String& whyNot)
        {
            sd_bus* opened = nullptr;
            if (const auto r = sd_bus_open_system (&opened); r < 0)
            {
                whyNot = "no system D-Bus bus (" + juce::String (std::strerror (-r)) + ")";
                return {};
            }
            const std::unique_ptr<sd_bus, decltype (&sd_bus_flush_close_unref)> bus (opened, &sd_bus_flush_close_unref);

            sd_bus_message* call = nullptr;
            sd_bus_message* reply = nullptr;
            sd_bus_error error {}; // as SD_BUS_ERROR_NULL, which is a C compound literal
            int r = sd_bus_message_new_method_call (bus.get(), &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "Inhibit");
            if (r >= 0)
                r = sd_bus_message_append (call, "ssss", "sleep:handle-lid-switch:shutdown", "fwupdater", keepAwakeReason, "block");
            // This blocks the message thread: a bus that does not answer
            // within the limit is taken as none.
            if (r >= 0)
                r = sd_bus_call (bus.get(), call, 2 * 1000 * 1000, &error, &reply);

            int lockFd = -1;
            if (r >= 0)
            {
                int received = -1;
                r = sd_bus_message_read (reply, "h", &received);
                // The descriptor belongs to the reply: keep a copy of our own.
                if (r >= 0 && (lockFd = fcntl (received, F_DUPFD_CLOEXEC, 3)) < 0)
                    r = -errno;
            }

            if (r < 0)
                whyNot = "no inhibitor lock from systemd-logind ("
                         + juce::String (sd_bus_error_is_set (&error) ? error.message : std::strerror (-r)) + ")";

            sd_bus_error_free (&error);
            sd_bus_message_unref (reply);
            sd_bus_message_unref (call);

            if (lockFd < 0)
                return {};
            return std::make_unique<LogindInhibitor> (lockFd);
        }
       #endif

       #if JUCE_LINUX
        // The one request a later start sends: any other datagram is dropped.
        constexpr char comeForwardRequest = 'F';

        /** A directory of this user's that nobody else may enter: false when
            it is anything else (a link, another owner, open to others). */
        bool isPrivateDirectory (const juce::String& path)
        {
            struct stat info {};
            return lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid()
                   && (info.st_mode & 077) == 0;
        }

        /** Where the running instance's socket lives, or empty. The session's
            runtime directory is private by definition; without one, a
            directory of our own beside the framework's single-instance lock
            in /var/tmp (so that it has the lock's reach), made private and
            checked, since another user may have made it first. */
        juce::String laterStartSocketPath()
        {
            juce::String directory;
            if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
                directory = runtime;
            else
            {
                directory = "/var/tmp/fwupdater-" + juce::String ((int) getuid());
                mkdir (directory.toRawUTF8(), 0700);
            }

            if (! isPrivateDirectory (directory))
                return {};

            const auto path = directory + "/fwupdater-window";
            if ((size_t) path.getNumBytesAsUTF8() >= sizeof (sockaddr_un::sun_path))
                return {};
            return path;
        }

        sockaddr_un socketAddress (const juce::String& path)
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
            return address;
        }

        /** The bound socket, watched by the message loop. */
        class LaterStartSocket final : public LaterStarts
        {
        public:
            LaterStartSocket (int socket, juce::String socketPath, std::function<void()> comeForward)
                : fd (socket), path (std::move (socketPath))
            {
                juce::LinuxEventLoop::registerFdCallback (fd, [this, forward = std::move (comeForward)] (int)
                                                          {
                    // Every waiting datagram is read; the window comes
                    // forward once however many asked.
                    bool asked = false;
                    char request[2];
                    for (ssize_t got; (got = recv (fd, request, sizeof (request), MSG_DONTWAIT)) >= 0;)
                        asked = asked || (got == 1 && request[0] == comeForwardRequest);
                    if (asked)
                        forward(); });
            }

            ~LaterStartSocket() override
            {
                juce::LinuxEventLoop::unregisterFdCallback (fd);
                close (fd);
                unlink (path.toRawUTF8());
            }

        private:
            const int fd;
            const juce::String path;
        };
       #endif
    } // namespace

    std::unique_ptr<LaterStarts> listenForLaterStarts (std::function<void()> comeForward)
    {
       #if JUCE_LINUX
        const auto path = laterStartSocketPath();
        if (path.isEmpty())
            return {};

        const int fd = socket (AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {};

        // Only the holder of the single-instance lock gets here: a socket
        // left at the path is one an instance that ended did not remove.
        unlink (path.toRawUTF8());
        const auto address = socketAddress (path);
        if (bind (fd, (const sockaddr*) &address, sizeof (address)) != 0)
        {
            close (fd);
            return {};
        }
        return std::make_unique<LaterStartSocket> (fd, path, std::move (comeForward));
       #else
        juce::ignoreUnused (comeForward);
        return {};
       #endif
    }

    void askRunningInstanceToComeForward()
    {
       #if JUCE_LINUX
        const auto path = laterStartSocketPath();
        if (path.isEmpty())
            return;

        const int fd = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const auto address = socketAddress (path);
        sendto (fd, &comeForwardRequest, 1, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr*) &address, sizeof (address));
        close (fd);
       #endif
    }

    std::unique_ptr<Platform> createSystemPlatform()
    {
        return std::make_unique<SystemPlatform>();
    }

    const char* const keepAwakeReason = "The pedal's firmware is being updated: wait until the update has ended";

    std::unique_ptr<KeepAwake> keepComputerAwake (juce::String& whyNot, void* nativeWindow, std::function<void()> sessionEnds)
    {
       #if JUCE_WINDOWS
        if (SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
        {
            whyNot = "SetThreadExecutionState refused";
            return {};
        }
        return std::make_unique<ExecutionState> ((HWND) nativeWindow, std::move (sessionEnds));
       #elif JUCE_LINUX
        juce::ignoreUnused (nativeWindow, sessionEnds);
        return takeInhibitorLock (whyNot);
       #else
        juce::ignoreUnused (nativeWindow, sessionEnds);
        whyNot = "not supported on this system";
        return {};
       #endif
    }

    bool holdHangUps (bool held)
    {
       #if JUCE_LINUX || JUCE_BSD
        hangUpsHeld = held ? 1 : 0;
        if (held)
            hangUpHeldBack = 0;
        return ! held && hangUpHeldBack != 0;
       #else
        juce::ignoreUnused (held);
        return false;
       #endif
    }

   #if JUCE_WINDOWS
    int __stdcall handleConsoleControlEvent (unsigned long event)
    {
        switch (event)
        {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
            case CTRL_CLOSE_EVENT:
            case CTRL_LOGOFF_EVENT:
            case CTRL_SHUTDOWN_EVENT:
                break;
            default:
                return FALSE;
        }

        // This thread is the system's: the quit is the message thread's, as
        // for SIGINT on Linux.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });

        // After these the system ends the process as soon as the handler
        // returns (for the close, after about 5 s in any case), with an exit
        // status of its own: this thread waits while the shutdown closes the
        // ports, and the process's own exit ends it with the verdict.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            Sleep (10000);

        return TRUE;
    }
   #endif

    void routeEndRequestsToShutdown()
    {
       #if JUCE_WINDOWS
        // A console the program borrowed sends its events here; without a
        // handler of ours the default one would end the process on the spot.
        SetConsoleCtrlHandler ((PHANDLER_ROUTINE) handleConsoleControlEvent, TRUE);
       #elif JUCE_LINUX || JUCE_BSD
        // A reader of standard output that goes away (| head, quitting less)
        // must not end an update: the write fails and is dropped instead.
        std::signal (SIGPIPE, SIG_IGN);

        // The framework handles SIGINT for a standalone program (its loop
        // quits, and the application shuts down); SIGTERM and SIGHUP take the
        // same way, SIGHUP only outside the update (holdHangUps): a dropped
        // terminal must not leave the pedal erased. A signal its starter
        // chose to ignore (nohup) stays ignored.
        struct sigaction interrupt {};
        if (sigaction (SIGINT, nullptr, &interrupt) != 0 || (interrupt.sa_flags & SA_SIGINFO) != 0
            || interrupt.sa_handler == SIG_DFL || interrupt.sa_handler == SIG_IGN)
            return;

        frameworkInterruptHandler = interrupt.sa_handler;

        for (const int number : { SIGTERM, SIGHUP })
        {
            struct sigaction current {};
            if (sigaction (number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;

            struct sigaction request {};
            request.sa_handler = number == SIGHUP ? hangUpRequested : endRequested;
            sigemptyset (&request.sa_mask);
            sigaction (number, &request, nullptr);
        }
       #endif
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

    bool mayHaveGraphicalDisplay()
    {
       #if JUCE_LINUX || JUCE_BSD
        const auto* name = std::getenv ("DISPLAY");
        return name != nullptr && *name != 0;
       #else
        return true;
       #endif
    }

    bool hasGraphicalDisplay()
    {
        return mayHaveGraphicalDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    void paceWindowRepaints()
    {
       #if JUCE_LINUX || JUCE_BSD
        // The framework's X11 window paints its pending repaints from a timer
        // that runs at its display's refresh rate (100 Hz where the display
        // reports none, as Xvfb does; 60 Hz or more on a desktop), from the
        // window's creation to its end, whether anything is to be painted or
        // not; nothing else reads that rate. Each tick wakes the framework's
        // timer thread and the message thread, a few system calls each: at
        // 100 Hz about 1.9 % of a core for a window with nothing to update,
        // at 20 Hz about 0.55 %. This window changes a few times a second at
        // most (the progress every 100 ms, a status line, a button's press):
        // at 20 Hz each change is on the screen within 50 ms, and each step of
        // the progress on a tick of its own. A change of the displays (the
        // desktop's scale or DPI) reads the real rates again; a window moved
        // or resized after that goes back to its display's rate, and paints as
        // it did before, at that cost, until the program ends.
        constexpr double rateHz = 20.0;
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        for (auto& display : displays.displays)
            display.verticalFrequencyHz = rateHz;
       #endif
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
        releaseWineMidiDriver();
       #endif
        std::exit (exitCode);
    }
} // namespace app
