/*
 * Makes the named MIDI ports through JUCE's ALSA support, which needs the kernel's sequencer
 * device that isAvailable looks for. Each create call passes on JUCE's result, null when the port
 * could not be made.
 */
#include "sim/JuceVirtualPorts.h"

namespace sim
{
    bool JuceVirtualPorts::isAvailable (juce::String& whyNot)
    {
        if (! juce::File ("/dev/snd/seq").exists())
        {
            whyNot = "no MIDI service on this computer: the ALSA sequencer (/dev/snd/seq) is missing";
            return false;
        }
        return true;
    }

    std::unique_ptr<juce::MidiOutput> JuceVirtualPorts::createToHost (const juce::String& name)
    {
        return juce::MidiOutput::createNewDevice (name);
    }

    std::unique_ptr<juce::MidiInput> JuceVirtualPorts::createFromHost (const juce::String& name, juce::MidiInputCallback& callback)
    {
        return juce::MidiInput::createNewDevice (name, &callback);
    }
} // namespace sim
