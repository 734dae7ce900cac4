#include "sim/JuceVirtualPorts.h"

namespace sim
{
    // Windows' MIDI service makes no ports for a program.
    bool JuceVirtualPorts::isAvailable (juce::String& whyNot)
    {
        whyNot = "this platform's MIDI service cannot make virtual MIDI ports";
        return false;
    }

    std::unique_ptr<juce::MidiOutput> JuceVirtualPorts::createToHost (const juce::String&)
    {
        return nullptr;
    }

    std::unique_ptr<juce::MidiInput> JuceVirtualPorts::createFromHost (const juce::String&, juce::MidiInputCallback&)
    {
        return nullptr;
    }
} // namespace sim
