// Fuzz target: what the pedal's input port hands the updater.
//
// The input is a stream of MIDI bytes; every F0 starts a new message, as the
// MIDI service cuts a stream into complete messages. The messages are the
// "device's" answer both to the identity request of openMidiDevice and to a
// version request of sendAndReceive; the port layer must sort them exactly as
// protocol::classify says: a pair counts as the pedal's only with an identity
// reply among them, the reply is the concatenated SysEx data of the reply
// messages and nothing else, and an erase-done notice or a package
// acknowledgement is reported once and then consumed.
//
// The messages reach handleIncomingMidiMessage on the sending thread here:
// the hand-over between threads is ThreadSanitizer's matter (the port layer
// tests under scripts/sanitize.sh), the fuzzer looks at the bytes.

#include "midi/Midi.h"
#include "midi/Protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    constexpr juce::uint16 pedalId = 0x0039;

    using Message = std::vector<juce::uint8>;

    /** Pauses cost nothing: a fuzz run must not sleep. */
    class InstantClock final : public runtime::Clock
    {
    public:
        double now() override { return 0.0; }
        void sleep (int) override {}
        bool wait (juce::WaitableEvent& event, double) override { return event.wait (0); }
    };

    /** One port pair named like a pedal in boot mode whose device answers
        every message it is sent with the messages under test. */
    class ScriptedService final : public midi::MidiService
    {
    public:
        std::vector<Message> answer;
        juce::MidiInputCallback* callback = nullptr;
        bool started = false;

        juce::StringArray getInputNames() override { return { "Pedal boot" }; }
        juce::StringArray getOutputNames() override { return { "Pedal boot" }; }

        std::unique_ptr<midi::InputPort> openInput (int, juce::MidiInputCallback* cb) override
        {
            callback = cb;
            return std::make_unique<Input> (*this);
        }

        std::unique_ptr<midi::OutputPort> openOutput (int) override { return std::make_unique<Output> (*this); }

    private:
        struct Input final : midi::InputPort
        {
            explicit Input (ScriptedService& s)
                : service (s) {}
            ~Input() override
            {
                service.started = false;
                service.callback = nullptr;
            }
            juce::String getName() const override { return "Pedal boot"; }
            void start() override { service.started = true; }
            void stop() override { service.started = false; }
            ScriptedService& service;
        };

        struct Output final : midi::OutputPort
        {
            explicit Output (ScriptedService& s)
                : service (s) {}
            bool sendMessageNow (const juce::MidiMessage&) override
            {
                if (! service.started || service.callback == nullptr)
                    return true;

                for (const auto& m : service.answer)
                    service.callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (m.data(), (int) m.size(), 0.0));
                return true;
            }
            ScriptedService& service;
        };
    };

    std::vector<Message> splitAtF0 (const uint8_t* data, size_t size)
    {
        std::vector<Message> messages;
        for (size_t i = 0; i < size; ++i)
        {
            if (data[i] == 0xf0 || messages.empty())
                messages.emplace_back();
            messages.back().push_back (data[i]);
        }
        return messages;
    }

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The sorting itself, on the bytes exactly as they came (F0 inside included).
    midi::protocol::classify (data, (int) size, pedalId);

    const auto messages = splitAtF0 (data, size);

    bool identity = false, eraseDone = false, packageAck = false, reply = false;
    juce::Array<juce::uint8> expectedReply;

    for (const auto& m : messages)
    {
        switch (midi::protocol::classify (m.data(), (int) m.size(), pedalId))
        {
            case midi::protocol::Incoming::ignored: break;
            case midi::protocol::Incoming::identityReply: identity = true; break;
            case midi::protocol::Incoming::eraseDone: eraseDone = true; break;
            case midi::protocol::Incoming::packageAck: packageAck = true; break;
            case midi::protocol::Incoming::reply:
                reply = true;
                expectedReply.addArray (m.data() + 1, (int) m.size() - 1 - (m.back() == 0xf7 ? 1 : 0));
                break;
        }
    }

    InstantClock clock;
    ScriptedService service;
    midi::Midi port (service, clock);

    // The messages as the answer to the identity request.
    service.answer = messages;
    check (port.openMidiDevice (pedalId) == identity);

    if (! identity)
    {
        service.answer = { { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0xf7 } };
        check (port.openMidiDevice (pedalId));
        service.answer = messages;
    }

    // The messages as the answer to a version request.
    juce::Array<juce::uint8> received { 0x42 };
    const bool answered = port.sendAndReceive (midi::protocol::versionRequestData (0x00, 0x39, midi::protocol::RequestForm::shortForm), received, 1);
    check (answered == reply);
    check (answered ? received == expectedReply : received == juce::Array<juce::uint8> { 0x42 });

    if (answered)
    {
        midi::protocol::versionText (received, true);
        midi::protocol::versionText (received, false);
    }

    // Notices, delivered twice (once per answer), are each reported once.
    check (port.isEraseDone() == eraseDone);
    check (! port.isEraseDone());
    check (port.waitForPackageAck (0) == packageAck);
    check (! port.waitForPackageAck (0));

    port.closeMidiDevice();
    return 0;
}
