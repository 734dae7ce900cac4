#pragma once

#include "midi/Clock.h"
#include "midi/MidiIf.h"
#include "midi/MidiService.h"

namespace midi
{
    /** PLACEHOLDER until the pedal link lands: finds nothing. */
    class Midi final : public juce::MidiInputCallback, public MidiIf
    {
    public:
        Midi (bool longRequestHeader, MidiService& service, Clock& clock);

        bool openMidiDevice (juce::uint16) override { return false; }
        void closeMidiDevice() override {}
        void getDeviceName (juce::String& name) override { name = {}; }
        bool sendAndReceive (const juce::Array<juce::uint8>&, juce::Array<juce::uint8>&, int) override { return false; }
        bool sendSysEx (const juce::Array<juce::uint8>&) override { return false; }
        bool isEraseDone() override { return false; }
        bool waitForPackageAck (int) override { return false; }
        juce::uint8 getMidiIdHigh() override { return 0; }
        juce::uint8 getMidiIdLow() override { return 0; }
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };
} // namespace midi
