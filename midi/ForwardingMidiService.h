#pragma once

#include "midi/MidiService.h"

namespace midi
{
    /** A MIDI service that passes every call on to the service it wraps:
        the base of a decorator, which overrides only what it adds, so that
        a call the seam gains reaches the wrapped service through every
        decorator. Called as the service it wraps; that service must
        outlive it.
    */
    class ForwardingMidiService : public MidiService
    {
    public:
        explicit ForwardingMidiService (MidiService& wrapped)
            : service (wrapped) {}

        juce::StringArray getInputNames() override { return service.getInputNames(); }
        juce::StringArray getOutputNames() override { return service.getOutputNames(); }
        juce::String getUnavailableReason() override { return service.getUnavailableReason(); }
        bool areListed (const juce::String& inputName, const juce::String& outputName) override { return service.areListed (inputName, outputName); }
        int getInputStartMilliseconds() override { return service.getInputStartMilliseconds(); }
        void setListChangePrompt (std::function<void()> prompt) override { service.setListChangePrompt (std::move (prompt)); }
        juce::StringArray describeSystem() override { return service.describeSystem(); }
        juce::String describeInput (int position) override { return service.describeInput (position); }
        juce::String describeOutput (int position) override { return service.describeOutput (position); }
        juce::String getInputDevice (int position) override { return service.getInputDevice (position); }
        juce::String getOutputDevice (int position) override { return service.getOutputDevice (position); }
        std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override { return service.openInput (position, callback); }
        std::unique_ptr<OutputPort> openOutput (int position) override { return service.openOutput (position); }

    protected:
        MidiService& service;
    };
} // namespace midi
