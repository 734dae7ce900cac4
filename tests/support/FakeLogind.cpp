// A stand-in for systemd-logind on a private D-Bus bus, for the tests of
// keeping the computer awake during an update:
//
//   fwfakelogind EVENTS
//
// Takes the name org.freedesktop.login1 on the bus DBUS_SYSTEM_BUS_ADDRESS
// names and answers org.freedesktop.login1.Manager.Inhibit as logind does,
// with a file descriptor: the write end of a pipe whose read end it keeps, so
// that it sees the caller close its lock. Appends one line per event to
// EVENTS, at once:
//   ready
//   inhibit WHAT|WHO|WHY|MODE
//   released N        (the lock of the N-th call, counted from 1, closed)
// Runs until it is killed.

#include <systemd/sd-bus.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
    std::FILE* events = nullptr;

    struct Lock
    {
        int readEnd;
        int number;
    };
    std::vector<Lock> heldLocks;
    int calls = 0;

    void note (const std::string& line)
    {
        std::fprintf (events, "%s\n", line.c_str());
        std::fflush (events);
    }

    int inhibit (sd_bus_message* call, void*, sd_bus_error*)
    {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (const auto r = sd_bus_message_read (call, "ssss", &what, &who, &why, &mode); r < 0)
            return r;

        int ends[2];
        if (pipe (ends) != 0)
            return -errno;

        heldLocks.push_back ({ ends[0], ++calls });
        note (std::string ("inhibit ") + what + "|" + who + "|" + why + "|" + mode);

        // The reply carries a copy; ours goes, so the caller's is the last.
        const auto r = sd_bus_reply_method_return (call, "h", ends[1]);
        close (ends[1]);
        return r;
    }

    const sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_METHOD ("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2 || (events = std::fopen (argv[1], "a")) == nullptr)
    {
        std::fprintf (stderr, "usage: fwfakelogind EVENTS\n");
        return 2;
    }

    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_open_system (&bus) < 0
        || sd_bus_add_object_vtable (bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", managerTable, nullptr) < 0
        || sd_bus_request_name (bus, "org.freedesktop.login1", 0) < 0)
    {
        std::fprintf (stderr, "fwfakelogind: cannot serve org.freedesktop.login1 on the bus\n");
        return 1;
    }
    note ("ready");

    for (;;)
    {
        while (sd_bus_process (bus, nullptr) > 0)
        {
        }

        // A closed lock: every write end is gone, the read end hangs up.
        for (auto lock = heldLocks.begin(); lock != heldLocks.end();)
        {
            pollfd p { lock->readEnd, POLLIN, 0 };
            if (poll (&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN)) != 0)
            {
                note ("released " + std::to_string (lock->number));
                close (lock->readEnd);
                lock = heldLocks.erase (lock);
            }
            else
            {
                ++lock;
            }
        }

        sd_bus_wait (bus, 20 * 1000);
    }
}
