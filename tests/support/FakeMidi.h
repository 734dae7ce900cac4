#pragma once

#include "midi/MidiService.h"
#include "support/ManualClock.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/* Test doubles for the port layer: a small MIDI service whose fake devices
   answer on a ManualClock made for code under test on the driver (the test
   thread): what a device sends arrives while the code pauses, on the clock's
   thread as from the computer's MIDI service, and an answer due at the very
   moment a pause ends belongs to the next pause.

   For the port layer's own tests (Midi, Protocol) only. sim::VirtualMidiService
   serves the simulated pedal and the simulator build, but cannot show the
   faults these tests are about: ports that refuse to open, an output list in
   another order than the input list, the order of the port layer's open and
   close calls (the service's log), and every pause the code asked for (the
   clock's sleeps()). Whole devices and whole updates belong there.
*/
namespace testing_support
{
    using Bytes = std::vector<juce::uint8>;

    inline Bytes bytesOf (const juce::Array<juce::uint8>& a) { return Bytes (a.begin(), a.end()); }
    inline Bytes bytesOf (const juce::MidiMessage& m) { return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()); }
    inline juce::Array<juce::uint8> arrayOf (const Bytes& b) { return juce::Array<juce::uint8> (b.data(), (int) b.size()); }

    class FakeMidiService;

    /** A device with one input and one output port as the computer sees
        them. What it is sent is recorded; what it sends reaches the callback
        of each open, started input port of it, on the clock's thread. */
    class FakeMidiDevice
    {
    public:
        struct Received
        {
            double time;
            Bytes bytes;
        };

        FakeMidiDevice (FakeMidiService& s, juce::String in, juce::String out) : service (s), inputName (std::move (in)), outputName (std::move (out)) {}

        /** Sends to the computer after the delay; lost if the device's ports vanish meanwhile. */
        void send (Bytes bytes, double delay = 0);

        /** Answers each identity request for this MIDI id with this reply, after the delay. */
        void answerIdentity (juce::uint16 midiId, double delay = 0, Bytes reply = {})
        {
            const auto hi = (juce::uint8) (midiId >> 8), lo = (juce::uint8) (midiId & 0xff);
            if (reply.empty())
                reply = { 0xf0, 0x00, 0x6e, 0x2a, hi, lo, 0x01, 0xf7 };
            onReceive = [this, hi, lo, delay, reply] (const Bytes& m)
            {
                // Short (8 bytes) or long (11 bytes) identity request.
                const Bytes start { 0xf0, 0x00, 0x6e, 0x2a, hi, lo, 0x00 };
                if ((m.size() == 8 || m.size() == 11) && std::equal (start.begin(), start.end(), m.begin()) && m.back() == 0xf7)
                    send (reply, delay);
            };
        }

        /** The ports vanish from the lists; ports held open go dead. */
        void withdraw();
        /** The ports come back, at the end of the lists. */
        void publish();

        FakeMidiService& service;
        const juce::String inputName, outputName;

        /** Called on the sending thread with every message the device gets. */
        std::function<void (const Bytes&)> onReceive;
        /** Everything the device got (sending thread). */
        std::vector<Received> received;
        bool refusesInput = false, refusesOutput = false;
        /** What the service says of the device its ports belong to (empty: nothing). */
        juce::String device;

    private:
        friend class FakeMidiService;
        class InputPort;
        class OutputPort;

        std::atomic<int> life { 0 }; // counts publications; a port lives in one of them
        bool published = false;

        std::mutex inputsLock; // guards openInputs; held while a callback runs
        std::vector<InputPort*> openInputs;
    };

    class FakeMidiDevice::InputPort final : public midi::InputPort
    {
    public:
        InputPort (FakeMidiDevice& d, juce::MidiInputCallback* cb) : device (d), callback (cb), life (d.life.load())
        {
            const std::lock_guard<std::mutex> l (device.inputsLock);
            device.openInputs.push_back (this);
        }

        ~InputPort() override;
        juce::String getName() const override { return device.inputName; }
        void start() override;
        void stop() override;

        FakeMidiDevice& device;
        juce::MidiInputCallback* const callback;
        const int life;
        std::atomic<bool> started { false };
    };

    class FakeMidiDevice::OutputPort final : public midi::OutputPort
    {
    public:
        OutputPort (FakeMidiDevice& d) : device (d), life (d.life.load()) {}
        ~OutputPort() override;
        bool sendMessageNow (const juce::MidiMessage& message) override;

        FakeMidiDevice& device;
        const int life;
    };

    /** Port lists in publication order; opening by position in the
        listing last returned (a device withdrawn since is opened, as a port
        handle of a gone device would fail only once used). Every port
        operation is written to `log` ("open in 0 Pedal", "start Pedal",
        "stop Pedal", "close in Pedal", "open out 1 Pedal", "close out Pedal"). */
    class FakeMidiService final : public midi::MidiService
    {
    public:
        explicit FakeMidiService (ManualClock& c) : clock (c) {}

        FakeMidiDevice& addDevice (const juce::String& inputName, const juce::String& outputName)
        {
            devices.push_back (std::make_unique<FakeMidiDevice> (*this, inputName, outputName));
            devices.back()->publish();
            return *devices.back();
        }

        FakeMidiDevice& addDevice (const juce::String& name) { return addDevice (name, name); }

        /** Lets the output list differ in order from the input list. */
        void moveOutputToEnd (FakeMidiDevice& device)
        {
            outputs.erase (std::remove (outputs.begin(), outputs.end(), &device), outputs.end());
            outputs.push_back (&device);
        }

        juce::StringArray getInputNames() override
        {
            juce::StringArray names;
            listedInputs = inputs;
            for (auto* d : inputs)
                names.add (d->inputName);
            return names;
        }

        juce::StringArray getOutputNames() override
        {
            juce::StringArray names;
            listedOutputs = outputs;
            for (auto* d : outputs)
                names.add (d->outputName);
            return names;
        }

        juce::String getUnavailableReason() override { return unavailableReason; }
        juce::String getInputDevice (int position) override { return inputs[(size_t) position]->device; }
        juce::String getOutputDevice (int position) override { return outputs[(size_t) position]->device; }

        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override
        {
            auto& device = *listedInputs.at ((size_t) position);
            log.add ("open in " + juce::String (position) + " " + device.inputName);
            if (device.refusesInput)
                return nullptr;
            return std::make_unique<FakeMidiDevice::InputPort> (device, callback);
        }

        std::unique_ptr<midi::OutputPort> openOutput (int position) override
        {
            auto& device = *listedOutputs.at ((size_t) position);
            log.add ("open out " + juce::String (position) + " " + device.outputName);
            if (device.refusesOutput)
                return nullptr;
            return std::make_unique<FakeMidiDevice::OutputPort> (device);
        }

        ManualClock& clock;
        juce::StringArray log; // port operations, in order (the thread that opens and closes)
        juce::String unavailableReason; // not empty: the service says there is no MIDI system

    private:
        friend class FakeMidiDevice;
        std::vector<std::unique_ptr<FakeMidiDevice>> devices;
        std::vector<FakeMidiDevice*> inputs, outputs; // published ports, in list order
        // The listings last returned: positions refer to them (the test's thread, or the one that searches).
        std::vector<FakeMidiDevice*> listedInputs, listedOutputs;
    };

    inline void FakeMidiDevice::send (Bytes bytes, double delay)
    {
        const int sentInLife = life.load();
        service.clock.schedule (service.clock.now() + delay, [this, bytes = std::move (bytes), sentInLife]
        {
            const juce::MidiMessage message (bytes.data(), (int) bytes.size(), 0.0);
            const std::lock_guard<std::mutex> l (inputsLock);
            for (auto* port : openInputs)
                if (port->life == sentInLife && life.load() == sentInLife && port->started.load())
                    port->callback->handleIncomingMidiMessage (nullptr, message);
        });
    }

    inline void FakeMidiDevice::withdraw()
    {
        if (! published)
            return;
        published = false;
        ++life;
        auto& ins = service.inputs;
        auto& outs = service.outputs;
        ins.erase (std::remove (ins.begin(), ins.end(), this), ins.end());
        outs.erase (std::remove (outs.begin(), outs.end(), this), outs.end());
    }

    inline void FakeMidiDevice::publish()
    {
        if (published)
            return;
        published = true;
        ++life;
        service.inputs.push_back (this);
        service.outputs.push_back (this);
    }

    inline FakeMidiDevice::InputPort::~InputPort()
    {
        device.service.log.add ("close in " + device.inputName);
        // Like the OS service: once the port is gone no callback runs any more.
        const std::lock_guard<std::mutex> l (device.inputsLock);
        auto& open = device.openInputs;
        open.erase (std::remove (open.begin(), open.end(), this), open.end());
    }

    inline void FakeMidiDevice::InputPort::start()
    {
        device.service.log.add ("start " + device.inputName);
        started = true;
    }

    inline void FakeMidiDevice::InputPort::stop()
    {
        device.service.log.add ("stop " + device.inputName);
        started = false;
    }

    inline FakeMidiDevice::OutputPort::~OutputPort()
    {
        device.service.log.add ("close out " + device.outputName);
    }

    inline bool FakeMidiDevice::OutputPort::sendMessageNow (const juce::MidiMessage& message)
    {
        if (life != device.life.load())
            return true; // the device has gone: the message goes nowhere, as through ALSA

        const auto bytes = bytesOf (message);
        device.received.push_back ({ device.service.clock.now(), bytes });
        if (device.onReceive)
            device.onReceive (bytes);
        return true;
    }
} // namespace testing_support
