#pragma once

#include "runtime/Clock.h"
#include "sim/DevicePorts.h"

#include <memory>

namespace sim
{
    /** One device's ports as a real USB MIDI device: the device side of a
        configfs USB MIDI gadget (usb_f_midi), which the host (often the same
        kernel's dummy_hcd) enumerates as "<name> MIDI 1". Publishing writes
        the product string and plugs the gadget into its controller;
        withdrawing is a real USB disconnect. Bytes go through the gadget
        card's rawmidi node. The gadget's folder is made beforehand, as root,
        and writing its product string and UDC file needs root too.

        Threads: its own reader thread reads the node every
        readEveryMilliseconds (pausing on the given clock) and hands whole
        messages to the device; sendToHost writes on the caller's thread. A
        lock guards the open node and the device. One device at a time;
        withdraw its ports before destroying it.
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
