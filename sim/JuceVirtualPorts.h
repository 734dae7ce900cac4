#pragma once

#include "sim/DevicePorts.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>
#include <mutex>

namespace sim
{
    /** Devices' ports on the platform's own MIDI service, as virtual ports
        that every other program sees (juce::MidiInput::createNewDevice and
        juce::MidiOutput::createNewDevice: ALSA on Linux, CoreMIDI on macOS).
        What the host sends arrives on the framework's MIDI thread.

        Thread-safe; the devices are guarded by a lock. Withdraw every
        device's ports before destroying it.
    */
    class JuceVirtualPorts final : public DevicePorts
    {
    public:
        JuceVirtualPorts();
        ~JuceVirtualPorts() override;

        /** Whether this platform can make virtual ports now; on Linux that
            needs the ALSA sequencer. When it cannot, why, in one line. */
        static bool isAvailable (juce::String& whyNot);

        bool publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName) override;
        void withdrawPorts (MidiDevice& device) override;
        void sendToHost (MidiDevice& device, const juce::MidiMessage& message) override;

    private:
        struct Ports;

        /** The virtual ports themselves, one file per system (native/):
            null where the system's MIDI service makes none. */
        static std::unique_ptr<juce::MidiOutput> createToHost (const juce::String& name);
        static std::unique_ptr<juce::MidiInput> createFromHost (const juce::String& name, juce::MidiInputCallback& callback);

        std::mutex lock;
        std::map<MidiDevice*, std::unique_ptr<Ports>> devices; // guarded by lock
    };
} // namespace sim
