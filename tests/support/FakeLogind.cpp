// A stand-in for systemd-logind on a private D-Bus bus, for the tests of
// keeping the computer awake during an update:
//
//   fwfakelogind EVENTS
//
// Takes the name org.freedesktop.login1 on the bus DBUS_SYSTEM_BUS_ADDRESS
// names and answers org.freedesktop.login1.Manager.Inhibit as logind does,
// with a file descriptor: the write end of a pipe whose read end it keeps, so
// that it sees the caller close its lock. It refuses what logind refuses
// (an unknown lock in WHAT, an unknown MODE, "delay" for a lock other than
// sleep or shutdown, an empty WHO or WHY) with logind's error. Appends one
// line per event to EVENTS, at once:
//   ready
//   inhibit WHAT|WHO|WHY|MODE
//   refused WHAT|WHO|WHY|MODE: MESSAGE
//   released N        (the lock of the N-th call, counted from 1, closed)
// Runs until it is killed.

#include <systemd/sd-bus.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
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

    /** Why logind would refuse the call; empty when it would grant it. */
    std::string refusal (const std::string& what, const std::string& who, const std::string& why, const std::string& mode)
    {
        static const std::set<std::string> known { "shutdown", "sleep", "idle", "handle-power-key", "handle-suspend-key",
                                                   "handle-hibernate-key", "handle-lid-switch", "handle-reboot-key" };
        if (mode != "block" && mode != "delay")
            return "Invalid mode specification";
        if (what.empty())
            return "Invalid what specification";
        std::istringstream locks (what);
        for (std::string lock; std::getline (locks, lock, ':');)
        {
            if (known.count (lock) == 0)
                return "Invalid what specification";
            if (mode == "delay" && lock != "sleep" && lock != "shutdown")
                return "Delay inhibitors only supported for shutdown and sleep";
        }
        if (who.empty() || why.empty())
            return "Invalid who or why specification";
        return {};
    }

    int inhibit (sd_bus_message* call, void*, sd_bus_error* error)
    {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (const auto r = sd_bus_message_read (call, "ssss", &what, &who, &why, &mode); r < 0)
            return r;

        const auto asked = std::string (what) + "|" + who + "|" + why + "|" + mode;
        if (const auto problem = refusal (what, who, why, mode); ! problem.empty())
        {
            note ("refused " + asked + ": " + problem);
            return sd_bus_error_set (error, SD_BUS_ERROR_INVALID_ARGS, problem.c_str());
        }

        int ends[2];
        if (pipe (ends) != 0)
            return -errno;

        heldLocks.push_back ({ ends[0], ++calls });
        note ("inhibit " + asked);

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
