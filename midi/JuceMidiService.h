#pragma once

#include "midi/MidiService.h"

#include <mutex>

namespace midi
{
    /** The operating system's MIDI service through juce::MidiInput and
        juce::MidiOutput. A port's position is its index in the framework's
        list of available devices as this service last returned it;
        incoming messages arrive on the framework's MIDI input thread.

        On Linux it silences the ALSA library's own error lines for the whole
        process (they would say "snd_seq_hw_open ... failed" on every listing
        without a sequencer) and tells why there is no sequencer instead.
    */
    class JuceMidiService final : public MidiService
    {
    public:
        JuceMidiService();

        juce::String getUnavailableReason() override;
        juce::StringArray getInputNames() override;
        juce::StringArray getOutputNames() override;
        std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
        std::unique_ptr<OutputPort> openOutput (int position) override;

    private:
        std::mutex listingLock;
        juce::Array<juce::MidiDeviceInfo> inputs, outputs; // the listings last returned, guarded by listingLock
    };
} // namespace midi
