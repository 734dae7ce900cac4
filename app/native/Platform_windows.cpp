// The operating system's side of the application on Windows: WinMM through
// the updater's own port layer, the program's standard streams and console,
// the single-instance lock, the system's requests to end it, keeping the
// computer awake and its session open, and Wine's MIDI driver at the exit
// (the parts both systems share are in app/Platform.cpp).

#include "app/Platform.h"
#include "app/native/Platform_windows.h"

#include "midi/native/WinMmMidiService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <io.h>
#include <windows.h>
#include <mmsystem.h>
#include <aclapi.h>
#include <tlhelp32.h>
#include <vector>

namespace app
{
    namespace
    {
        /** Wine's ALSA MIDI driver (winealsa.drv) calls MIDI inputs back from
            a thread that waits inside the driver's Linux side, and Wine 8
            crashes a process that exits under it (SIGSEGV, after the verdict).
            Sent DRV_FREE first, as the library's own detach would later, the
            thread ends by itself. Called once every port is closed; Windows
            has no such module, and there this does nothing. */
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
                : window (mainWindow)
                , sessionEnds (std::move (ends))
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

        // What a later start of the same user broadcasts after the name.
        const char* const comeForwardRequest = "come-forward";

        /** The account, as DOMAIN\name, of the SID; empty where unknown. */
        juce::String accountName (PSID sid)
        {
            wchar_t user[256] {}, domain[256] {};
            DWORD userSize = 256, domainSize = 256;
            SID_NAME_USE use {};
            if (sid == nullptr || ! LookupAccountSidW (nullptr, sid, user, &userSize, domain, &domainSize, &use))
                return {};
            return juce::String (domain) + "\\" + juce::String (user);
        }

        /** The SIDs new objects of this process may record as their owner:
            the user, and for an elevated administrator the Administrators
            group (TokenOwner). */
        bool isThisUser (PSID sid)
        {
            HANDLE token = nullptr;
            if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
                return false;
            bool mine = false;
            for (const auto kind : { TokenUser, TokenOwner })
            {
                alignas (void*) char buffer[512] {};
                DWORD size = sizeof (buffer);
                if (! GetTokenInformation (token, kind, buffer, size, &size))
                    continue;
                const auto own = kind == TokenUser ? reinterpret_cast<TOKEN_USER*> (buffer)->User.Sid
                                                   : reinterpret_cast<TOKEN_OWNER*> (buffer)->Owner;
                mine = mine || EqualSid (own, sid) != FALSE;
            }
            CloseHandle (token);
            return mine;
        }

        /** Whether the mutex, which this process could open, is another
            user's, and then that user's name. One whose owner cannot be
            read counts as this user's: its security let this user in. */
        bool isOtherUsers (HANDLE mutex, juce::String& user)
        {
            PSID owner = nullptr;
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (GetSecurityInfo (mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                 &descriptor)
                != ERROR_SUCCESS)
                return false;
            const bool other = owner != nullptr && ! isThisUser (owner);
            if (other)
                user = accountName (owner);
            LocalFree (descriptor);
            return other;
        }

        /** The held mutex; and the framework's broadcasts, in which a later
            start of this user's asks for the window. Message thread. */
        class MutexLock final : public InstanceLock, private juce::ActionListener
        {
        public:
            MutexLock (HANDLE heldMutex, const juce::String& name, std::function<void()> comeForward)
                : mutex (heldMutex)
                , request (name + "/" + comeForwardRequest)
                , forward (std::move (comeForward))
            {
                juce::MessageManager::getInstance()->registerBroadcastListener (this);
            }

            ~MutexLock() override
            {
                juce::MessageManager::getInstance()->deregisterBroadcastListener (this);
                CloseHandle (mutex);
            }

        private:
            void actionListenerCallback (const juce::String& message) override
            {
                if (message == request && forward != nullptr)
                    forward();
            }

            const HANDLE mutex;
            const juce::String request;
            const std::function<void()> forward;
        };
    } // namespace

    std::unique_ptr<midi::MidiService> createSystemMidiService (runtime::Clock& clock)
    {
        // WinMM through the updater's own port layer: a send has a limit,
        // and no buffer the driver holds is ever freed under it.
        return std::make_unique<midi::WinMmMidiService> (midi::systemWinMm(), clock);
    }

    std::unique_ptr<InstanceLock> takeInstanceLock (const juce::String& name, std::function<void()> comeForward,
                                                    RunningInstance& running)
    {
        running = {};
        // Global: one for every session on the computer, fast user
        // switching and remote sessions included. The mutex goes with the
        // last handle, however the process ended.
        const auto mutexName = "Global\\" + name.replaceCharacter ('\\', '/');
        SetLastError (ERROR_SUCCESS);
        auto mutex = CreateMutexW (nullptr, FALSE, mutexName.toWideCharPointer());
        const auto error = GetLastError();
        if (mutex != nullptr && error != ERROR_ALREADY_EXISTS)
            return std::make_unique<MutexLock> (mutex, name, std::move (comeForward));

        // Another user's mutex is closed to this one by its default
        // security; one that opens is this user's unless it names another
        // owner (an administrator may open other users' mutexes).
        if (mutex == nullptr)
        {
            running.holder = error == ERROR_ACCESS_DENIED ? RunningInstance::Holder::otherUser : RunningInstance::Holder::unknown;
            return {};
        }
        const bool otherUser = isOtherUsers (mutex, running.user);
        CloseHandle (mutex);
        if (! otherUser)
        {
            running.holder = RunningInstance::Holder::sameUser;
            // Heard by the running instance's MutexLock, in this session.
            juce::MessageManager::broadcastMessage (name + "/" + comeForwardRequest);
        }
        else
            running.holder = RunningInstance::Holder::otherUser;
        return {};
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

    void holdHangUps() {}

    bool releaseHangUps()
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
