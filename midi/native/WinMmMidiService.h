#pragma once

// The Windows MIDI service: the port lists, opening ports by position, the
// ports' devices and the description of the MIDI stack. Message thread and
// the Downloader's worker, one at a time.

#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "midi/native/WinMmDeviceNotices.h"
#include "runtime/Clock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace midi
{
    /** The operating system's MIDI service on Windows, through WinMM. Port
        names are WinMM's (a repeated name gets "-2", "-3" as the framework
        numbers them); a position is one in the listing last returned
        (areListed and describeSystem read the lists without replacing it).

        The ports are WinMmOutputPort.h's and WinMmInputPort.h's; device
        changes come through WinMmDeviceNotices, which lives on the thread that
        constructs the service: that must be the message thread.

        Called as a MidiService (message thread and the Downloader's worker,
        never both at once); the clock must outlive the service and its ports.
    */
    class WinMmMidiService final : public MidiService
    {
    public:
        WinMmMidiService (const WinMmFunctions& functions, runtime::Clock& clock);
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
        runtime::Clock& clock;
        std::mutex listingLock;
        Listing inputs, outputs; // the latest listings, guarded by listingLock

        std::mutex promptLock;
        std::function<void()> listChangePrompt;      // guarded by promptLock
        std::unique_ptr<WinMmDeviceNotices> notices; // the constructing (message) thread's
    };
} // namespace midi
