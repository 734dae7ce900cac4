#pragma once

// The system's notices that a device came or went, turned into the MIDI
// service's list-change prompt. Entered by the message thread (the hidden
// window's notices) and by the notices' own thread ("MIDI device notices"),
// which calls the prompt.

#include "midi/native/WinMmPortThread.h"

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>

namespace midi
{
namespace winmm
{
    /** A hidden top-level window that takes WM_DEVICECHANGE (Windows
        broadcasts DBT_DEVNODES_CHANGED to top-level windows only), on the
        thread that constructs it, which must be the message thread: the
        notices come while that thread dispatches.

        A burst of notices (a device brings several interfaces) is read
        once, burstQuietMs after its last notice; a second read follows
        laterReadMs after that, as the Windows MIDI service may change
        WinMM's lists some time after the notice. The prompt is called on
        the notices' thread, under promptLock; it must only ask for a read.
    */
    class DeviceNotices
    {
    public:
        explicit DeviceNotices (std::shared_ptr<ClockLink> clock);
        ~DeviceNotices();

        void setPrompt (std::function<void()> prompt);

    private:
        static LRESULT CALLBACK windowProc (HWND, UINT, WPARAM, LPARAM);
        void run();
        void callPrompt();

        std::shared_ptr<ClockLink> clock;
        HWND window = nullptr;    // the constructing (message) thread's
        juce::WaitableEvent notice; // a notice came
        std::atomic<bool> quitting{false};
        std::mutex promptLock;
        std::function<void()> prompt; // guarded by promptLock
        std::thread thread;
    };
} // namespace winmm
} // namespace midi
