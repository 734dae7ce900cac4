// Measures how long a window's thread leaves its messages unanswered, the way
// Windows itself judges a window "not responding" (no message taken for 5 s):
// it sends the window WM_NULL every few milliseconds and times each reply.
//
//   fwhangprobe.exe TITLE SECONDS
//
// Waits for a top-level window with the title, probes it until it is gone or
// SECONDS have passed, then prints every stall over 100 ms and the longest.
// Plain Win32, no framework: it is measured from outside the program.

#include "ProbeCommon.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char* argv[])
{
    std::wstring title;
    double limit = 0.0;
    if (! probe::readArguments (argc, argv, "fwhangprobe", title, limit))
        return 2;

    // The window is looked up before every probe: the framework may replace
    // it (a new handle, the same title) while it sets the window up. The
    // probing ends when no such window has been seen for two seconds.
    const double start = probe::secondsNow();
    double found = -1.0, lastSeen = 0.0, longest = 0.0, longestAt = 0.0;
    int probes = 0;

    while (probe::secondsNow() - start < limit)
    {
        HWND window = FindWindowW (nullptr, title.c_str());
        if (window == nullptr)
        {
            if (found >= 0.0 && probe::secondsNow() - lastSeen > 2.0)
                break;
            Sleep (5);
            continue;
        }

        if (found < 0.0)
        {
            found = probe::secondsNow();
            std::printf ("window found after %.2f s\n", found - start);
        }

        const double sent = probe::secondsNow();
        DWORD_PTR result = 0;
        const bool answered = SendMessageTimeoutW (window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result) != 0;
        const double took = probe::secondsNow() - sent;
        lastSeen = probe::secondsNow();

        // A window destroyed before its thread took the message fails the
        // send: the thread answered nothing until then either.
        ++probes;
        if (took > 0.1)
            std::printf ("stall: %.0f ms from %.2f s%s\n", took * 1000.0, sent - found,
                         answered ? "" : " (the window was replaced meanwhile)");
        if (took > longest)
        {
            longest = took;
            longestAt = sent - found;
        }
        Sleep (2);
    }

    if (found < 0.0)
    {
        std::printf ("no window \"%s\" within %.0f s\n", argv[1], limit);
        return 1;
    }

    std::printf ("longest unanswered: %.0f ms from %.2f s (%d probes over %.1f s)\n",
                 longest * 1000.0, longestAt, probes, probe::secondsNow() - found);
    std::fflush (stdout);
    return 0;
}
