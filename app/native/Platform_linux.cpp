// The operating system's side of the application on Linux: the MIDI service
// (our own ALSA sequencer client), the program's standard streams, the system's requests to end it,
// a later start's request to come forward, and keeping the computer awake
// through systemd-logind
// (the parts both systems share are in app/Platform.cpp).

#include "app/Platform.h"

#include "midi/native/AlsaSequencerService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace app
{
    namespace
    {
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
    } // namespace

    std::unique_ptr<midi::MidiService> createSystemMidiService (midi::Clock& clock)
    {
        return std::make_unique<midi::AlsaSequencerService> (midi::systemAlsa(), clock);
    }

    std::unique_ptr<LaterStarts> listenForLaterStarts (std::function<void()> comeForward)
    {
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
    }

    void askRunningInstanceToComeForward()
    {
        const auto path = laterStartSocketPath();
        if (path.isEmpty())
            return;

        const int fd = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const auto address = socketAddress (path);
        sendto (fd, &comeForwardRequest, 1, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr*) &address, sizeof (address));
        close (fd);
    }

    std::unique_ptr<KeepAwake> keepComputerAwake (juce::String& whyNot, void*, std::function<void()>)
    {
        return takeInhibitorLock (whyNot);
    }

    bool holdHangUps (bool held)
    {
        hangUpsHeld = held ? 1 : 0;
        if (held)
            hangUpHeldBack = 0;
        return ! held && hangUpHeldBack != 0;
    }

    void routeEndRequestsToShutdown()
    {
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
    }

    void useParentConsole()
    {
    }

    bool mayHaveGraphicalDisplay()
    {
        const auto* name = std::getenv ("DISPLAY");
        return name != nullptr && *name != 0;
    }

    void paceWindowRepaints()
    {
        // The framework's X11 window paints its pending repaints from a timer
        // that runs at its display's refresh rate (100 Hz where the display
        // reports none, as Xvfb does; 60 Hz or more on a desktop), from the
        // window's creation to its end, whether anything is to be painted or
        // not; nothing else reads that rate. Each tick wakes the framework's
        // timer thread and the message thread, a few system calls each: at
        // 100 Hz about 1.9 % of a core for a window with nothing to update,
        // at 20 Hz about 0.5 %, at 15 Hz about 0.4 %. This window changes a
        // few times a second at most (the progress every 100 ms, a status
        // line, a button's press): at 15 Hz each change is on the screen
        // within 67 ms, and every step of the progress still gets a tick of
        // its own. A change of the displays (the desktop's scale or DPI)
        // reads the real rates again; a window moved or resized after that
        // goes back to its display's rate, and paints as it did before, at
        // that cost, until the program ends.
        constexpr double rateHz = 15.0;
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        for (auto& display : displays.displays)
            display.verticalFrequencyHz = rateHz;
    }

    bool isTerminal (std::FILE* stream)
    {
        return isatty (fileno (stream)) != 0;
    }

    void endProcess (int exitCode)
    {
        std::exit (exitCode);
    }
} // namespace app
