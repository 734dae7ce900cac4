#include "runtime/Clock.h"
#include "runtime/native/SystemWaits.h"

#include <thread>

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace runtime
{
    // The event's timed wait ends 1 to 2.5 ms late on Windows, a wait of
    // 0 ms included, so it is waited on only until this long before the
    // end and the rest is slept (docs/PLATFORMS.md, pauses on Windows).
    const double native::eventWaitLeadMs = 3.0;
    const bool native::canPollEvent = false;

    void tuneThreadForPacing()
    {
        // The framework asks Windows for a 1 ms timer period for the whole
        // process at start-up (timeBeginPeriod in juce_win32_SystemStats.cpp);
        // without it every pause would end on a 15.6 ms tick. Windows 11
        // drops that request for a process whose window is minimised or
        // hidden unless the process opts out, and the pauses must keep their
        // pace while the user looks elsewhere. Looked up at run time: Windows
        // before 8 has no SetProcessInformation, and needs no opt-out.
        using SetInformation = BOOL (WINAPI*) (HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
        if (auto set = (SetInformation) (void*) GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "SetProcessInformation"))
        {
            PROCESS_POWER_THROTTLING_STATE throttling {};
            throttling.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
            throttling.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
            throttling.StateMask = 0;
            set (GetCurrentProcess(), ProcessPowerThrottling, &throttling, sizeof (throttling));
        }
    }

    void sleepUntil (std::chrono::steady_clock::time_point end)
    {
        // No wait of Windows' ends before the timer period's next tick, so
        // the thread sleeps on a waitable timer (of high resolution from
        // Windows 10 1803 on) until this long before the end and yields in a
        // loop for the rest (docs/PLATFORMS.md, pauses on Windows).
        constexpr double spinMs = 1.5;
        HANDLE timer = nullptr;

        for (auto left = native::millisecondsUntil (end); left > spinMs; left = native::millisecondsUntil (end))
        {
            if (timer == nullptr)
                timer = CreateWaitableTimerExW (nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
            if (timer == nullptr)
                timer = CreateWaitableTimerExW (nullptr, nullptr, 0, TIMER_ALL_ACCESS);

            LARGE_INTEGER due;
            due.QuadPart = -(LONGLONG) ((left - spinMs) * 10000.0); // relative, in 100 ns
            if (timer != nullptr && SetWaitableTimer (timer, &due, 0, nullptr, nullptr, FALSE))
                WaitForSingleObject (timer, INFINITE);
            else
                Sleep (1);
        }

        if (timer != nullptr)
            CloseHandle (timer);

        while (native::millisecondsUntil (end) > 0.0)
            std::this_thread::yield();
    }
} // namespace runtime
