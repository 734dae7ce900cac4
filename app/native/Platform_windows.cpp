// The operating system's side of the application on Windows: WinMM through the updater's
// own port layer, the program's standard streams and console, the system's
// requests to end it, keeping the computer awake and its session open, and
// Wine's MIDI driver at the exit
// (the parts both systems share are in app/Platform.cpp).

#include "app/Platform.h"

#include "midi/WinMmMidiService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <io.h>
#include <windows.h>
#include <mmsystem.h>
#include <tlhelp32.h>
#include <vector>

namespace app
{
    namespace
    {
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
    } // namespace

    std::unique_ptr<midi::MidiService> createSystemMidiService (midi::Clock& clock)
    {
        // WinMM through the updater's own port layer: a send has a limit,
        // and no buffer the driver holds is ever freed under it.
        return std::make_unique<midi::WinMmMidiService> (midi::systemWinMm(), clock);
    }

    std::unique_ptr<LaterStarts> listenForLaterStarts (std::function<void()>)
    {
        // The framework passes a later start's news on itself
        // (anotherInstanceStarted).
        return {};
    }

    void askRunningInstanceToComeForward()
    {
    }

    std::unique_ptr<KeepAwake> keepComputerAwake (juce::String& whyNot, void* nativeWindow, std::function<void()> sessionEnds)
    {
        if (SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
        {
            whyNot = "SetThreadExecutionState refused";
            return {};
        }
        return std::make_unique<ExecutionState> ((HWND) nativeWindow, std::move (sessionEnds));
    }

    bool holdHangUps (bool)
    {
        return false;
    }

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

    void routeEndRequestsToShutdown()
    {
        // A console the program borrowed sends its events here; without a
        // handler of ours the default one would end the process on the spot.
        SetConsoleCtrlHandler ((PHANDLER_ROUTINE) handleConsoleControlEvent, TRUE);
    }

    void useParentConsole()
    {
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
    }

    bool mayHaveGraphicalDisplay()
    {
        return true;
    }

    void paceWindowRepaints()
    {
        // The framework's Windows window paints on the display's own vertical
        // blank and reads no rate of ours.
    }

    bool isTerminal (std::FILE* stream)
    {
        return _isatty (_fileno (stream)) != 0;
    }

    void endProcess (int exitCode)
    {
        releaseWineMidiDriver();
        std::exit (exitCode);
    }
} // namespace app
