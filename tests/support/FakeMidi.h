#pragma once

#include "sim/VirtualMidiService.h"
#include "support/ManualClock.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testing_support
{
    using Bytes = std::vector<juce::uint8>;

    inline Bytes bytesOf (const juce::Array<juce::uint8>& a) { return Bytes (a.begin(), a.end()); }
    inline Bytes bytesOf (const juce::MidiMessage& m) { return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()); }
    inline juce::Array<juce::uint8> arrayOf (const Bytes& b) { return juce::Array<juce::uint8> (b.data(), (int) b.size()); }

    /** A device the port layer's tests script, on sim::VirtualMidiService:
        what it is sent is recorded, what it sends arrives after the delay
        given, as actions of the clock. With a ManualClock made for code
        under test on the driver, what it sends arrives while that code
        pauses, and an answer due at the very moment a pause ends belongs to
        the next pause.

        The test's driver thread calls it and the port layer sends to it
        there; what it sends goes out in actions on the clock's thread,
        which run only while the driver is inside the clock, so the two
        never run at once and nothing needs a lock.
    */
    class FakeMidiDevice final : public sim::MidiDevice
    {
    public:
        struct Received
        {
            double time;
            Bytes bytes;
        };

        FakeMidiDevice (sim::VirtualMidiService& s, ManualClock& c, juce::String in, juce::String out)
            : service (s)
            , clock (c)
            , inputName (std::move (in))
            , outputName (std::move (out))
        {
            publish();
        }

        ~FakeMidiDevice() override { service.withdrawPorts (*this); }

        /** Sends to the computer after the delay; lost if the device's ports vanish meanwhile. */
        void send (Bytes bytes, double delay = 0)
        {
            clock.schedule (clock.now() + delay, [this, bytes = std::move (bytes), sentInLife = life] {
                if (life == sentInLife && published)
                    service.sendToHost (*this, juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0));
            });
        }

        /** Answers each identity request for this MIDI id with this reply, after the delay. */
        void answerIdentity (juce::uint16 midiId, double delay = 0, Bytes reply = {})
        {
            const auto hi = (juce::uint8) (midiId >> 8), lo = (juce::uint8) (midiId & 0xff);
            if (reply.empty())
                reply = { 0xf0, 0x00, 0x6e, 0x2a, hi, lo, 0x01, 0xf7 };
            onReceive = [this, hi, lo, delay, reply] (const Bytes& m) {
                // Short (8 bytes) or long (11 bytes) identity request.
                const Bytes start { 0xf0, 0x00, 0x6e, 0x2a, hi, lo, 0x00 };
                if ((m.size() == 8 || m.size() == 11) && std::equal (start.begin(), start.end(), m.begin()) && m.back() == 0xf7)
                    send (reply, delay);
            };
        }

        /** The ports vanish from the lists; ports held open go dead. */
        void withdraw()
        {
            if (! std::exchange (published, false))
                return;
            ++life;
            service.withdrawPorts (*this);
        }

        /** The ports come back, at the end of the lists. */
        void publish()
        {
            if (std::exchange (published, true))
                return;
            ++life;
            service.publishPorts (*this, inputName, outputName);
        }

        void handleMessageFromHost (const juce::MidiMessage& message) override
        {
            const auto bytes = bytesOf (message);
            received.push_back ({ clock.now(), bytes });
            if (onReceive)
                onReceive (bytes);
        }

        sim::VirtualMidiService& service;
        ManualClock& clock;
        const juce::String inputName, outputName;

        /** Called on the sending thread with every message the device gets. */
        std::function<void (const Bytes&)> onReceive;
        /** Everything the device got (sending thread). */
        std::vector<Received> received;

    private:
        int life = 0; // counts publications and withdrawals: what was sent in another is lost
        bool published = false;
    };

    /** The service of a port layer's test with the devices plugged into it,
        which go before it. */
    struct FakeDevices
    {
        explicit FakeDevices (ManualClock& c, sim::VirtualMidiService::Options options = portLayerOptions())
            : clock (c)
            , service (c, options)
        {
        }

        /** Ports logged, and no device named: pairs are told apart by name
            alone unless a test asks for device texts. */
        static sim::VirtualMidiService::Options portLayerOptions()
        {
            sim::VirtualMidiService::Options o;
            o.deviceTexts = false;
            o.logPorts = true;
            return o;
        }

        FakeMidiDevice& addDevice (const juce::String& inputName, const juce::String& outputName)
        {
            devices.push_back (std::make_unique<FakeMidiDevice> (service, clock, inputName, outputName));
            return *devices.back();
        }

        FakeMidiDevice& addDevice (const juce::String& name) { return addDevice (name, name); }

        ManualClock& clock;
        sim::VirtualMidiService service;
        std::vector<std::unique_ptr<FakeMidiDevice>> devices;
    };
} // namespace testing_support
