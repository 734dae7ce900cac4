// Asks a window what Windows asks it at log-off or shut-down, from another
// process, as the system would:
//
//   fwsessionprobe.exe TITLE SECONDS [end]
//
// Waits at most SECONDS for a top-level window with the title, sends it
// WM_QUERYENDSESSION (for a log-off) and prints the answer, then the window's
// shutdown block reason as ShutdownBlockReasonQuery reads it, and whether the
// window is still there a second later. With "end" it then sends
// WM_ENDSESSION (TRUE): the session ends after all. Prints:
//   answer: TRUE|FALSE
//   reason: TEXT | reason: none | reason: not readable (no ShutdownBlockReasonQuery)
//   window: still there | window: gone
//   ended
// Ends with 0 once it has asked, 1 when no such window showed. Plain Win32,
// no framework.

#include "ProbeCommon.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
    std::string toUtf8 (const std::wstring& text)
    {
        const int length = WideCharToMultiByte (CP_UTF8, 0, text.c_str(), (int) text.size(), nullptr, 0, nullptr, nullptr);
        std::string bytes ((size_t) length, '\0');
        WideCharToMultiByte (CP_UTF8, 0, text.c_str(), (int) text.size(), bytes.data(), length, nullptr, nullptr);
        return bytes;
    }

    /** The reason as the system reads it back; Wine 8's user32 has no
        ShutdownBlockReasonQuery, so it is looked up rather than imported. */
    std::string blockReason (HWND window)
    {
        using Query = BOOL (WINAPI*) (HWND, LPWSTR, DWORD*);
        const auto query = (Query) (void*) GetProcAddress (GetModuleHandleW (L"user32.dll"), "ShutdownBlockReasonQuery");
        if (query == nullptr)
            return "not readable (no ShutdownBlockReasonQuery)";

        DWORD length = 0;
        if (! query (window, nullptr, &length) || length == 0)
            return "none";
        std::wstring text (length, L'\0');
        if (! query (window, text.data(), &length))
            return "none";
        text.resize (wcsnlen (text.c_str(), text.size()));
        return toUtf8 (text);
    }
} // namespace

int main (int argc, char* argv[])
{
    const bool endSession = argc == 4 && std::string (argv[3]) == "end";
    std::wstring title;
    double limit = 0.0;
    if (! probe::readArguments (endSession ? 3 : argc, argv, "fwsessionprobe", title, limit))
        return 2;

    const double start = probe::secondsNow();
    HWND window = nullptr;
    while ((window = FindWindowW (nullptr, title.c_str())) == nullptr)
    {
        if (probe::secondsNow() - start > limit)
        {
            std::printf ("no window\n");
            return 1;
        }
        Sleep (20);
    }

    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW (window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer) == 0)
    {
        std::printf ("answer: none\n");
        return 1;
    }
    std::printf ("answer: %s\n", answer != FALSE ? "TRUE" : "FALSE");
    std::printf ("reason: %s\n", blockReason (window).c_str());
    std::fflush (stdout);

    Sleep (1000);
    std::printf ("window: %s\n", IsWindow (window) ? "still there" : "gone");

    if (endSession && IsWindow (window))
    {
        SendMessageTimeoutW (window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer);
        std::printf ("ended\n");
    }
    std::fflush (stdout);
    return 0;
}
