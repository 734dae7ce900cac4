// The operating system's side of the application: the computer's MIDI
// service and time, the screen, and the program's standard streams.

#include "app/Platform.h"

#include "midi/JuceMidiService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#if JUCE_WINDOWS
 #include <io.h>
 #include <windows.h>
 #include <mmsystem.h>
 #include <tlhelp32.h>
 #include <vector>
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
        releaseWineMidiDriver();
       #endif
        std::exit (exitCode);
    }
} // namespace app
