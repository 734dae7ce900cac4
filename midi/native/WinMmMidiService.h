#pragma once

// The MIDI service on Windows, through WinMM: the port lists, opening a
// port by its position, what the log says of the stack and of a port, and
// which device a port belongs to. Entered as a MidiService (the message
// thread and the Downloader's worker, never both at once); its ports and
// notices have threads of their own (WinMmOutput.h, WinMmInput.h,
// WinMmDeviceNotices.h).

#include "midi/Clock.h"
#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "midi/native/WinMmPortThread.h"

#include <memory>
#include <mutex>
#include <vector>

namespace midi
{
namespace winmm
{
    class DeviceNotices;
}

/** The operating system's MIDI service on Windows, through WinMM. Port
    names are WinMM's (a repeated name gets "-2", "-3" as the framework
    numbers them); a position refers to the listing this service last
    returned (getInputNames, getOutputNames): areListed and describeSystem
    read the lists without moving it.

    No thread of the caller waits on a driver call past its limit
    (winmm::callLimitMs, or the send's winmm::sendLimitMilliseconds): each
    port makes its calls on a thread of its own, and a port whose call has
    not returned is given up and closed once the driver lets it.

    Must be constructed on the message thread (the device notices' hidden
    window lives there). The clock must outlive the service; the ports may
    outlive it, but not the process.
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
    juce::String getInputDevice (int position) override;
    juce::String getOutputDevice (int position) override;
    std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
    std::unique_ptr<OutputPort> openOutput (int position) override;
    int getInputStartMilliseconds() override;
    void setListChangePrompt (std::function<void()> prompt) override;

    /** How long a SysEx message of this many bytes may take to go out
        before its send counts as failed (winmm::sendLimitMilliseconds). */
    static double sendLimitMilliseconds (int bytes) { return winmm::sendLimitMilliseconds (bytes); }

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

    const WinMmFunctions& winmm;
    Clock& clock;
    std::shared_ptr<winmm::ClockLink> clockLink; // shared with the ports' threads, cut when the service goes
    std::mutex listingLock;
    Listing inputs, outputs; // the listings last returned, guarded by listingLock
    std::unique_ptr<winmm::DeviceNotices> notices;
};
} // namespace midi
