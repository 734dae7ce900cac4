#pragma once

// The system's device-change notices for the MIDI lists, taken on the message
// thread by a hidden window.

#include <windows.h>

#include <functional>

namespace midi
{
    /** Takes the system's WM_DEVICECHANGE notices in a hidden window of its own
        and calls `onNotice` for each, so that a watcher reads the MIDI lists
        before its period is up. A device that comes or goes brings a burst of
        them, and WinMM's lists may change only some time after: the watcher
        reads once a burst has settled and again a while later (PedalWatch).

        The window lives on the thread that constructs this, which must be the
        message thread: the notices come while that thread dispatches, and
        `onNotice` is called there. */
    class WinMmDeviceNotices
    {
    public:
        explicit WinMmDeviceNotices (std::function<void()> onNotice);
        ~WinMmDeviceNotices();

        WinMmDeviceNotices (const WinMmDeviceNotices&) = delete;
        WinMmDeviceNotices& operator= (const WinMmDeviceNotices&) = delete;

    private:
        static LRESULT CALLBACK windowProc (HWND, UINT, WPARAM, LPARAM);

        const std::function<void()> onNotice;
        HWND window = nullptr;
    };
} // namespace midi
