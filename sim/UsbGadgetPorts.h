#pragma once

#include "runtime/Clock.h"
#include "sim/DevicePorts.h"

#include <memory>

namespace sim
{
    /** One device's ports as a real USB MIDI device: the device side of a
        configfs USB MIDI gadget (Linux's usb_f_midi) that the computer's
        USB host, often the same kernel's dummy_hcd, enumerates as any
        pedal. Publishing writes the USB product string (the host then shows
        "<name> MIDI 1") and plugs the gadget into its device controller;
        withdrawing unplugs it, a real USB disconnect. The raw MIDI bytes
        travel through the gadget card's rawmidi node, /dev/snd/midiC<N>D0 of
        the card whose id is the MIDI function's.

        The gadget's folder (ids, configuration, the MIDI function linked in)
        is made beforehand, as root; this class only writes its product
        string and UDC file, and so needs root too.

        Threads: a reader thread of its own reads the node every
        readEveryMilliseconds (pausing on the given clock) and hands whole
        messages to the device; sendToHost writes from the caller's thread.
        The open node and the device are guarded by a lock. One device at a
        time; withdraw its ports before destroying it.
    */
    class UsbGadgetPorts final : public DevicePorts
    {
    public:
        /** gadgetFolder: /sys/kernel/config/usb_gadget/<name>; udc: the
            device controller to plug into (dummy_udc.0). */
        UsbGadgetPorts (const juce::String& gadgetFolder, const juce::String& udc,
                        runtime::Clock& clock, int readEveryMilliseconds);
        ~UsbGadgetPorts() override;

        /** Whether the gadget folder is there to be used; when not, why, in one line. */
        static bool isAvailable (const juce::String& gadgetFolder, juce::String& whyNot);

        /** The host sees one name for both ports: the input's. */
        bool publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName) override;
        void withdrawPorts (MidiDevice& device) override;
        void sendToHost (MidiDevice& device, const juce::MidiMessage& message) override;

    private:
        struct Link;
        std::unique_ptr<Link> link;
    };
} // namespace sim
