#include "midi/native/WinMmDeviceNotices.h"

#include <dbt.h>

namespace midi
{
namespace winmm
{
    namespace
    {
        const wchar_t* const windowClass = L"FwUpdaterMidiDeviceNotices";
        // A device's interfaces arrive within a few milliseconds of each other.
        constexpr double burstQuietMs = 50.0;
        // The Windows MIDI service updates WinMM's lists after the notice.
        constexpr double laterReadMs = 1000.0;
        // The idle thread looks this often whether it is to end.
        constexpr double idleLookMs = 1000.0;
    } // namespace

    DeviceNotices::DeviceNotices (std::shared_ptr<ClockLink> c)
        : clock (std::move (c))
    {
        WNDCLASSEXW windowClassInfo{};
        windowClassInfo.cbSize = sizeof (windowClassInfo);
        windowClassInfo.lpfnWndProc = windowProc;
        windowClassInfo.hInstance = GetModuleHandleW (nullptr);
        windowClassInfo.lpszClassName = windowClass;
        RegisterClassExW (&windowClassInfo); // fails harmlessly when a second service registers it again

        window = CreateWindowExW (0, windowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, windowClassInfo.hInstance, nullptr);
        if (window != nullptr)
            SetWindowLongPtrW (window, GWLP_USERDATA, (LONG_PTR)this);

        clock->enrol (notice);
        thread = std::thread ([this]
                              { run(); });
    }

    DeviceNotices::~DeviceNotices()
    {
        if (window != nullptr)
            DestroyWindow (window);
        quitting = true;
        notice.signal();
        thread.join(); // it waits only on `notice`
        clock->leave (notice);
    }

    void DeviceNotices::setPrompt (std::function<void()> p)
    {
        const std::lock_guard<std::mutex> l (promptLock);
        prompt = std::move (p);
    }

    LRESULT CALLBACK DeviceNotices::windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The message thread: a device came or went somewhere in the system.
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
        {
            if (auto* notices = reinterpret_cast<DeviceNotices*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
                notices->notice.signal();
            return TRUE;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    void DeviceNotices::run()
    {
        while (! quitting)
        {
            if (! clock->wait (notice, idleLookMs))
                continue;

            // Read once the burst has been quiet for a moment.
            while (! quitting && clock->wait (notice, burstQuietMs))
            {
            }
            if (quitting)
                return;
            callPrompt();

            // Then once more, unless another notice starts it all over.
            if (clock->wait (notice, laterReadMs))
            {
                notice.signal();
                continue;
            }
            if (! quitting)
                callPrompt();
        }
    }

    void DeviceNotices::callPrompt()
    {
        const std::lock_guard<std::mutex> l (promptLock);
        if (prompt)
            prompt();
    }
} // namespace winmm
} // namespace midi
