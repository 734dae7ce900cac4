#pragma once

// The WinMM functions the Windows port layer calls, as one table, and what
// every file of the layer says of them: error texts, the device a port
// belongs to, and memory the driver keeps. Any thread.

#include <juce_core/juce_core.h>

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <memory>

namespace midi
{
/** The WinMM functions the Windows port layer calls, as one table: the
    system's own (systemWinMm) in the product, a stand-in in the tests. */
struct WinMmFunctions
{
    UINT (WINAPI* inGetNumDevs)
    ();
    MMRESULT (WINAPI* inGetDevCaps)
    (UINT_PTR, LPMIDIINCAPSW, UINT);
    MMRESULT (WINAPI* inMessage)
    (HMIDIIN, UINT, DWORD_PTR, DWORD_PTR);
    MMRESULT (WINAPI* inOpen)
    (LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT (WINAPI* inPrepareHeader)
    (HMIDIIN, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* inUnprepareHeader)
    (HMIDIIN, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* inAddBuffer)
    (HMIDIIN, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* inStart)
    (HMIDIIN);
    MMRESULT (WINAPI* inStop)
    (HMIDIIN);
    MMRESULT (WINAPI* inReset)
    (HMIDIIN);
    MMRESULT (WINAPI* inClose)
    (HMIDIIN);

    UINT (WINAPI* outGetNumDevs)
    ();
    MMRESULT (WINAPI* outGetDevCaps)
    (UINT_PTR, LPMIDIOUTCAPSW, UINT);
    MMRESULT (WINAPI* outMessage)
    (HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR);
    MMRESULT (WINAPI* outOpen)
    (LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT (WINAPI* outShortMsg)
    (HMIDIOUT, DWORD);
    MMRESULT (WINAPI* outPrepareHeader)
    (HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* outUnprepareHeader)
    (HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* outLongMsg)
    (HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT (WINAPI* outReset)
    (HMIDIOUT);
    MMRESULT (WINAPI* outClose)
    (HMIDIOUT);
};

/** winmm.dll's own functions. */
const WinMmFunctions& systemWinMm();

namespace winmm
{
    /** WinMM's name for a result ("MMSYSERR_ALLOCATED"), for the run's log. */
    juce::String errorText (MMRESULT result);

    /** The device interface path WinMM names for a device id (a USB
        device's, or the Windows MIDI service's endpoint), or empty. */
    juce::String inputInterface (const WinMmFunctions& functions, UINT id);
    juce::String outputInterface (const WinMmFunctions& functions, UINT id);

    /** What of an interface path identifies the device and its place: the
        path up to the interface class, in lower case. An input and an
        output of one device differ at most in what follows. */
    juce::String deviceOfInterface (const juce::String& path);

    /** What the driver holds for good: kept for the rest of the process, so
        that it never writes into memory used again, nor calls back into an
        object that has gone. */
    void keepForever (std::shared_ptr<void> what);
} // namespace winmm
} // namespace midi
