/*
 * Connects simulated devices to the system's MIDI service through a pair of virtual ports each.
 * The map from device to Ports is the only shared state: publishPorts fills it, withdrawPorts
 * empties it, and sendToHost looks the device up in it. Messages from the host bypass the map,
 * since each Ports object is itself the callback of its input and passes them straight to its
 * device.
 */
#include "sim/JuceVirtualPorts.h"

namespace sim
{
    /** One device's virtual ports. What the host sends arrives at `fromHost`
        (the host's output); what the device sends leaves by `toHost` (the
        host's input). */
    struct JuceVirtualPorts::Ports final : public juce::MidiInputCallback
    {
        explicit Ports (MidiDevice& d)
            : device (d) {}

        ~Ports() override
        {
            // Stops the callbacks while the object is still whole, before its members are
            // destroyed.
            if (fromHost != nullptr)
                fromHost->stop();
        }

        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            device.handleMessageFromHost (message);
        }

        MidiDevice& device;
        std::unique_ptr<juce::MidiInput> fromHost;
        std::unique_ptr<juce::MidiOutput> toHost;
    };

    JuceVirtualPorts::JuceVirtualPorts() = default;

    JuceVirtualPorts::~JuceVirtualPorts()
    {
        const std::lock_guard<std::mutex> l (lock);
        devices.clear();
    }

    bool JuceVirtualPorts::publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName)
    {
        // The old pair goes first, so the same names can be made again, and a failure below leaves
        // the device with no ports.
        withdrawPorts (device);

        auto ports = std::make_unique<Ports> (device);
        ports->toHost = createToHost (hostInputName);
        ports->fromHost = createFromHost (hostOutputName, *ports);

        if (ports->toHost == nullptr || ports->fromHost == nullptr)
            return false;

        ports->fromHost->start();

        const std::lock_guard<std::mutex> l (lock);
        devices[&device] = std::move (ports);
        return true;
    }

    void JuceVirtualPorts::withdrawPorts (MidiDevice& device)
    {
        // Moved out of the map under the lock but destroyed after it is released. A callback under
        // way may be in sendToHost waiting for that lock, and closing the input while holding it
        // would then never end.
        std::unique_ptr<Ports> gone;
        {
            const std::lock_guard<std::mutex> l (lock);
            const auto i = devices.find (&device);
            if (i == devices.end())
                return;
            gone = std::move (i->second);
            devices.erase (i);
        }
        // Closing the input waits for a callback under way.
        gone.reset();
    }

    void JuceVirtualPorts::sendToHost (MidiDevice& device, const juce::MidiMessage& message)
    {
        // Held during the send, so that withdrawPorts cannot destroy the output meanwhile.
        const std::lock_guard<std::mutex> l (lock);
        const auto i = devices.find (&device);
        if (i != devices.end())
            i->second->toHost->sendMessageNow (message);
    }
} // namespace sim
