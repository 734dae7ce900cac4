#pragma once

#include "midi/ForwardingMidiService.h"
#include "runtime/RunLog.h"

#include <atomic>
#include <mutex>

namespace midi
{
    /** Writes the conversation with the pedal into the run's log (--log) and
        hands every call on to the service it wraps: the system's MIDI stack,
        the port lists, ports opened and closed, requests in hex, data
        messages by number, failed sends and why, and the maker's messages
        that arrive. It only observes, so a logged run makes the same calls
        as one without the log.

        Called as the service it wraps (message thread and the Downloader's
        worker, never both at once), the input side on the MIDI service's
        thread. The log only keeps lines on those threads, so the pacing
        holds. The wrapped service and the log must outlive it and its ports.
    */
    class TracingMidiService final : public ForwardingMidiService
    {
    public:
        TracingMidiService (MidiService& service, runtime::RunLog& log);

        juce::StringArray getInputNames() override;
        juce::StringArray getOutputNames() override;
        bool areListed (const juce::String& inputName, const juce::String& outputName) override;
        std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
        std::unique_ptr<OutputPort> openOutput (int position) override;

    private:
        class TracedInput;
        class TracedOutput;

        /** How one outgoing message is written in the log; counts data messages. */
        juce::String describeOutgoing (const juce::MidiMessage& message);

        /** The name at this position of the listing last passed on. */
        juce::String listedInput (int position);
        juce::String listedOutput (int position);

        runtime::RunLog& log;
        std::mutex listingLock;
        juce::StringArray inputNames, outputNames; // the listings last passed on, guarded by listingLock
        // Counted by whichever thread sends; read by the listing.
        std::atomic<int> dataMessagesSent { 0 };
        std::atomic<int> reconnectionAttempts { 0 };
    };
} // namespace midi
