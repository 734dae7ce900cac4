// The operating system's side of the application on Linux: the MIDI service
// (our own ALSA sequencer client), the program's standard streams, the
// system's requests to end it, the single-instance lock, and keeping the
// computer awake through systemd-logind (the parts both systems share are in
// app/Platform.cpp).

#include "app/Platform.h"

#include "midi/native/AlsaSequencerService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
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
            explicit LogindInhibitor (int lockFd)
                : fd (lockFd) {}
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

        /** The lock's name in the abstract namespace: the kernel's, with no
            file behind it, freed when the last descriptor closes, however
            the process ended. */
        sockaddr_un lockAddress (const juce::String& name, socklen_t& length)
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // sun_path[0] stays 0: the abstract namespace.
            const auto bytes = std::min ((size_t) name.getNumBytesAsUTF8(), sizeof (address.sun_path) - 1);
            std::memcpy (address.sun_path + 1, name.toRawUTF8(), bytes);
            length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + bytes);
            return address;
        }

        /** The user id the kernel records for the other end of a connected
            socket, or -1. */
        long peerUser (int fd)
        {
            ucred credentials {};
            socklen_t size = sizeof (credentials);
            if (getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
                return -1;
            return (long) credentials.uid;
        }

        juce::String userName (long uid)
        {
            if (const auto* entry = getpwuid ((uid_t) uid))
                return entry->pw_name;
            return juce::String (uid);
        }

        /** The listening socket, watched by the message loop: a connection
            of this user's is a later start asking for the window. */
        class SocketLock final : public InstanceLock
        {
        public:
            SocketLock (int socket, std::function<void()> comeForward)
                : fd (socket)
            {
                juce::LinuxEventLoop::registerFdCallback (fd, [this, forward = std::move (comeForward)] (int) {
                    // Every waiting connection is taken and closed at once,
                    // unread: what tells them apart is only whose they are.
                    // The window comes forward once however many asked.
                    bool asked = false;
                    for (int connection; (connection = accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
                    {
                        asked = asked || peerUser (connection) == (long) geteuid();
                        close (connection);
                    }
                    if (asked && forward != nullptr)
                        forward(); });
            }

            ~SocketLock() override
            {
                juce::LinuxEventLoop::unregisterFdCallback (fd);
                close (fd);
            }

        private:
            const int fd;
        };
    } // namespace

    std::unique_ptr<midi::MidiService> createSystemMidiService (runtime::Clock& clock)
    {
        return std::make_unique<midi::AlsaSequencerService> (midi::systemAlsa(), clock);
    }

    std::unique_ptr<InstanceLock> takeInstanceLock (const juce::String& name, std::function<void()> comeForward,
                                                    RunningInstance& running)
    {
        socklen_t length = 0;
        const auto address = lockAddress (name, length);

        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            running = {};
            return {};
        }
        if (bind (fd, (const sockaddr*) &address, length) == 0 && listen (fd, 8) == 0)
            return std::make_unique<SocketLock> (fd, std::move (comeForward));
        close (fd);

        // Held: the holder is asked only once the kernel has said whose it
        // is. Anyone may take a free abstract name, so a holder may be no
        // updater at all; the worst it can do is keep the updater from
        // starting, and then the owner is told whose process holds it.
        running = {};
        const int probe = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return {};
        // A holder that does not listen, is not a stream socket or has its
        // queue full refuses the connection: it stays unknown.
        if (connect (probe, (const sockaddr*) &address, length) == 0)
        {
            const auto holder = peerUser (probe);
            if (holder == (long) geteuid())
                running.holder = RunningInstance::Holder::sameUser; // the connection is the request
            else if (holder >= 0)
            {
                running.holder = RunningInstance::Holder::otherUser;
                running.user = userName (holder);
            }
        }
        close (probe);
        return {};
    }

    std::unique_ptr<KeepAwake> keepComputerAwake (juce::String& whyNot, void*, std::function<void()>)
    {
        return takeInhibitorLock (whyNot);
    }

    void holdHangUps()
    {
        hangUpsHeld = 1;
        hangUpHeldBack = 0;
    }

    bool releaseHangUps()
    {
        hangUpsHeld = 0;
        return hangUpHeldBack != 0;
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
        struct sigaction interrupt
        {
        };
        if (sigaction (SIGINT, nullptr, &interrupt) != 0 || (interrupt.sa_flags & SA_SIGINFO) != 0
            || interrupt.sa_handler == SIG_DFL || interrupt.sa_handler == SIG_IGN)
            return;

        frameworkInterruptHandler = interrupt.sa_handler;

        for (const int number : { SIGTERM, SIGHUP })
        {
            struct sigaction current
            {
            };
            if (sigaction (number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;

            struct sigaction request
            {
            };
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
        // The framework's X11 window paints from a timer at its display's
        // refresh rate, whether anything is to be painted or not, and reads
        // that rate for nothing else. This window changes a few times a second
        // at most: at 15 Hz each change is on the screen within 67 ms, for a
        // fifth of the processor time (docs/PLATFORMS.md, the window's repaints).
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
