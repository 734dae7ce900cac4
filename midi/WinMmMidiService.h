#pragma once

#include "midi/Clock.h"
#include "midi/MidiService.h"

#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <functional>
#include <mutex>
#include <vector>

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

/** The operating system's MIDI service on Windows, through WinMM. Port
    names are WinMM's (a repeated name gets "-2", "-3" as the framework
    numbers them); a position is one in the listing last returned
    (areListed and describeSystem read the lists without replacing it).

    A SysEx send gives the driver a header and buffer of its own and
    waits, through the clock, until the driver hands them back, at most
    sendLimitMilliseconds; the driver's call is made on a thread of its
    own ("MIDI output"), so that a call that blocks cannot hold the sender
    past the limit. On the limit the port is reset and the send
    fails; a header the driver still holds after the reset is never freed
    (kept for the rest of the process), and the port sends nothing more.

    Input: the driver's callback assembles SysEx from pieces of any size
    and hands complete messages to the port's callback at once, on the
    driver's thread; the buffers go back to the driver from the port's own
    thread ("MIDI input"), as WinMM forbids that inside its callback. Closing follows WinMM's order: stop,
    reset, wait until every buffer is back, unprepare, close.

    Device changes: a hidden window of its own takes the system's
    WM_DEVICECHANGE notices and calls the list-change prompt at once, so
    that a watcher reads the lists before its period is up. The window
    lives on the thread that constructs the service, which must be the
    message thread: the notices come while that thread dispatches.

    Called as a MidiService (message thread and the Downloader's worker,
    never both at once); the clock must outlive the service and its ports.
*/
class WinMmMidiService final : public MidiService
{
public:
    WinMmMidiService (const WinMmFunctions& functions, Clock& clock);
    ~WinMmMidiService() override;

    juce::StringArray getInputNames() override;
    juce::StringArray getOutputNames() override;
    bool areListed (const juce::String& inputName, const juce::String& outputName) override;
    juce::StringArray describeSystem() override;
    juce::String describeInput (int position) override;
    juce::String describeOutput (int position) override;
    /** The port's device interface path up to its interface class, in lower case. */
    juce::String getInputDevice (int position) override;
    juce::String getOutputDevice (int position) override;
    std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
    std::unique_ptr<OutputPort> openOutput (int position) override;
    int getInputStartMilliseconds() override;
    void setListChangePrompt (std::function<void()> prompt) override;

    /** How long a SysEx message of this many bytes may take to go out
        before its send counts as failed. */
    static double sendLimitMilliseconds (int bytes);

private:
    struct Listing
    {
        juce::StringArray names;
        std::vector<UINT> ids; // WinMM's device id of each name
    };

    Listing listInputs();
    Listing listOutputs();
    UINT inputId (int position);
    UINT outputId (int position);

    static LRESULT CALLBACK noticeWindowProc (HWND, UINT, WPARAM, LPARAM);

    const WinMmFunctions& winmm;
    Clock& clock;
    std::mutex listingLock;
    Listing inputs, outputs; // the latest listings, guarded by listingLock

    HWND noticeWindow = nullptr; // the constructing (message) thread's
    std::mutex promptLock;
    std::function<void()> listChangePrompt; // guarded by promptLock
};
} // namespace midi
