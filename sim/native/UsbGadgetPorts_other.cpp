#include "sim/UsbGadgetPorts.h"

// A USB MIDI gadget is Linux's: elsewhere there is none to use.
namespace sim
{
    struct UsbGadgetPorts::Link
    {
    };

    UsbGadgetPorts::UsbGadgetPorts (const juce::String&, const juce::String&, runtime::Clock&, int) {}
    UsbGadgetPorts::~UsbGadgetPorts() = default;

    bool UsbGadgetPorts::isAvailable (const juce::String&, juce::String& whyNot)
    {
        whyNot = "a USB MIDI gadget needs Linux (configfs and usb_f_midi)";
        return false;
    }

    bool UsbGadgetPorts::publishPorts (MidiDevice&, const juce::String&, const juce::String&) { return false; }
    void UsbGadgetPorts::withdrawPorts (MidiDevice&) {}
    void UsbGadgetPorts::sendToHost (MidiDevice&, const juce::MidiMessage&) {}
} // namespace sim
