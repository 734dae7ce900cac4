#pragma once

// The WinMM functions the Windows port layer calls, their error texts, and
// the keeping of what a driver still holds. Any thread.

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

    /** Keeps what a driver still holds (a header, a port's state its callback
        touches) for the rest of the process, so that the driver never writes
        into memory used again. Any thread. */
    void keepForever (std::shared_ptr<void> what);

    /** WinMM's name for a result ("MMSYSERR_ALLOCATED"). */
    juce::String errorText (MMRESULT result);
} // namespace midi
