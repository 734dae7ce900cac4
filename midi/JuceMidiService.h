#pragma once

#include "midi/MidiService.h"

namespace midi
{
    /** The operating system's MIDI service through juce::MidiInput and
        juce::MidiOutput. A port's position is its index in the framework's
        list of available devices; incoming messages arrive on the framework's
        MIDI input thread.
    */
    class JuceMidiService final : public MidiService
    {
    public:
        juce::StringArray getInputNames() override;
        juce::StringArray getOutputNames() override;
        std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
        std::unique_ptr<OutputPort> openOutput (int position) override;
    };
} // namespace midi
