// The hidden window that takes WM_DEVICECHANGE on the message thread and
// passes each notice on.

#include "midi/native/WinMmDeviceNotices.h"

#include <dbt.h>

namespace midi
{
    namespace
    {
        const wchar_t* const windowClassName = L"FwUpdaterMidiDeviceNotices";
    }

    WinMmDeviceNotices::WinMmDeviceNotices (std::function<void()> callback)
        : onNotice (std::move (callback))
    {
        // A hidden top-level window: Windows broadcasts WM_DEVICECHANGE
        // (DBT_DEVNODES_CHANGED) to top-level windows only, not to message-only ones.
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.lpszClassName = windowClassName;
        RegisterClassExW (&windowClass); // fails harmlessly when a second instance registers it again

        window = CreateWindowExW (0, windowClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window != nullptr)
            SetWindowLongPtrW (window, GWLP_USERDATA, (LONG_PTR) this);
    }

    WinMmDeviceNotices::~WinMmDeviceNotices()
    {
        if (window != nullptr)
            DestroyWindow (window);
    }

    LRESULT CALLBACK WinMmDeviceNotices::windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // A device came or went somewhere in the system. The notice only asks
        // for an earlier read of the lists; what changed shows there, or not
        // yet (the read of the period follows).
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
        {
            if (auto* notices = reinterpret_cast<WinMmDeviceNotices*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
                notices->onNotice();
            return TRUE;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }
} // namespace midi
