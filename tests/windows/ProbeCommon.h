#pragma once

// What the Windows probes share: their command line (TITLE SECONDS) and a
// clock in seconds. Plain Win32, no framework.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace probe
{
    inline double secondsNow()
    {
        static LARGE_INTEGER frequency {};
        if (frequency.QuadPart == 0)
            QueryPerformanceFrequency (&frequency);
        LARGE_INTEGER t;
        QueryPerformanceCounter (&t);
        return (double) t.QuadPart / (double) frequency.QuadPart;
    }

    /** The window's title and the time limit from "NAME TITLE SECONDS";
        false (with the usage printed) when the arguments are not two. */
    inline bool readArguments (int argc, char* argv[], const char* name, std::wstring& title, double& limitSeconds)
    {
        if (argc != 3)
        {
            std::fprintf (stderr, "usage: %s TITLE SECONDS\n", name);
            return false;
        }

        const int titleLength = MultiByteToWideChar (CP_UTF8, 0, argv[1], -1, nullptr, 0);
        title.assign ((size_t) titleLength, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, argv[1], -1, title.data(), titleLength);
        limitSeconds = std::atof (argv[2]);
        return true;
    }
} // namespace probe
