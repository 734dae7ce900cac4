// The whole update in one process on the driven clock: the real Controller,
// Model (with the embedded image), port layer and Downloader, against the
// simulated pedal on the virtual MIDI service.

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>

#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/Midi.h"
#include "model/Model.h"
#include "sim/ManualClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"
#include "support/RecordingListeners.h"

using namespace testing_support;

namespace
{
    const juce::String success { "Firmware upgrade successful" };
    const juce::String failure { "Firmware upgrade failed. Please try again by closing FW Updater and then rerun" };

    /** The MIDI service as the updater sees it: the virtual one, noting the
        longest message the pedal side sends, and every piece handed over as
        a partial SysEx message. With windowsInputBuffers it delivers as the
        framework's Windows input does under Wine, whose 256-byte buffers
        hand over the first 256 bytes of a longer SysEx message as a piece
        and lose the rest: the port layer never sees that message whole.
        Callbacks come on the service's delivery thread: the figures are
        atomic. */
    struct LongestIncoming final : midi::MidiService, juce::MidiInputCallback
    {
        static constexpr int windowsBufferSize = 256;

        explicit LongestIncoming (midi::MidiService& s) : inner (s) {}

        juce::StringArray getInputNames() override { return inner.getInputNames(); }
        juce::StringArray getOutputNames() override { return inner.getOutputNames(); }
        std::unique_ptr<midi::OutputPort> openOutput (int position) override { return inner.openOutput (position); }
        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override
        {
            target = callback; // the port layer opens one input at a time
            return inner.openInput (position, this);
        }

        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            longest = std::max (longest.load(), message.getRawDataSize());
            if (message.isSysEx() && message.getRawDataSize() > 6)
                commands[message.getRawData()[6] & 0x7F] = true;
            if (windowsInputBuffers && message.getRawDataSize() > windowsBufferSize)
            {
                ++lost;
                return;
            }
            target.load()->handleIncomingMidiMessage (source, message);
        }

        void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data, int size, double time) override
        {
            // Under Wine only the first buffer of a message arrives.
            if (windowsInputBuffers && data[0] != 0xF0)
                return;
            ++partials;
            target.load()->handlePartialSysexMessage (source, data, size, time);
        }

        midi::MidiService& inner;
        std::atomic<bool> windowsInputBuffers { false };
        std::atomic<juce::MidiInputCallback*> target { nullptr };
        std::atomic<int> longest { 0 };
        std::atomic<int> partials { 0 };
        std::atomic<int> lost { 0 }; // messages never delivered whole
        std::array<std::atomic<bool>, 128> commands {}; // the seventh byte of each SysEx message sent
    };

    struct Updater
    {
        Updater (sim::PedalScenario scenario, bool usbChunks, bool acknowledgements = false, double floodMilliseconds = 5.0)
            : service (clock, { usbChunks, 0.0 })
        {
            sim::PedalSettings settings;
            settings.scenario = scenario;
            settings.acknowledgements = acknowledgements;
            settings.floodMilliseconds = floodMilliseconds;
            pedal = std::make_unique<sim::SimulatedPedal> (clock, service, settings);
            pedal->plugIn();

            controller.setModel (&model);
            controller.setView (&view);
            controller.setDownloader (downloader.get());
        }

        /** The last status text the window was sent, once there is an outcome. */
        juce::String outcome()
        {
            for (auto i = log.rbegin(); i != log.rend(); ++i)
                if (i->type() == message::TextMessage::code)
                {
                    const auto text = i->as<message::TextMessage>().text;
                    return text == success || text == failure ? text : juce::String();
                }
            return {};
        }

        bool received (int type)
        {
            return std::any_of (log.begin(), log.end(), [type] (const Delivery& d) { return d.type() == type; });
        }

        sim::ManualClock clock;
        sim::VirtualMidiService service;
        LongestIncoming incoming { service };
        std::unique_ptr<sim::SimulatedPedal> pedal;
        FirmwareClass firmware;
        DeliveryLog log;
        controller::Controller controller;
        RecordingView view { "view", log, &controller };
        model::Model model { &controller, &firmware, true };
        midi::Midi midi { false, incoming, clock };
        // Last: destroyed first, which stops its worker.
        std::unique_ptr<downloader::Downloader> downloader = std::make_unique<downloader::Downloader> (&controller, &midi, true, false, false, true, clock);
    };

    struct WholeUpdate : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };
} // namespace

TEST_F (WholeUpdate, ends_automatic_runs_with_the_outcome_the_pedal_gives)
{
    struct Case
    {
        sim::PedalScenario scenario;
        bool usbChunks;
        juce::String outcome;
        int exitCode;
        juce::int32 pedalVersion;
    };
    const std::vector<Case> cases {
        { sim::PedalScenario::healthy, false, success, 0, 0x10023001 },
        { sim::PedalScenario::healthy, true, success, 0, 0x10023001 },
        { sim::PedalScenario::synthFirst, false, success, 0, 0x10023001 },
        { sim::PedalScenario::returnsLate, true, success, 0, 0x10023001 },
        { sim::PedalScenario::neverReturns, false, failure, -1, 0x10023001 },
        { sim::PedalScenario::returnsWithAnotherVersion, false, failure, -1, 0x10023002 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (sim::getScenarioName (c.scenario) + (c.usbChunks ? ", USB chunks" : ""));
        Updater u (c.scenario, c.usbChunks);
        u.controller.start (0);

        ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
        EXPECT_EQ (u.outcome(), c.outcome);
        EXPECT_EQ (u.controller.getExitCode(), c.exitCode);
        EXPECT_EQ (u.pedal->getState().version, c.pedalVersion);
        EXPECT_EQ (u.pedal->getState().messagesLost, 0);
    }
}

TEST_F (WholeUpdate, needs_no_reply_longer_than_the_256_bytes_a_windows_midi_input_buffer_holds)
{
    // The framework's Windows MIDI input hands the driver 256-byte buffers;
    // under Wine a longer SysEx message arrives as one 256-byte piece and the
    // rest is lost (it never reaches the port layer whole). A whole update
    // delivered that way must still succeed: with every kind of pedal
    // message (the erase-done notice and the package acknowledgements
    // included), on a cable that also carries a 1024-byte foreign message,
    // whose first piece alone the port layer must pass over. The flood comes
    // at a slower pace than its 5 ms: the long message still comes every few
    // seconds of the update, in every phase of it.
    Updater u (sim::PedalScenario::flood, true, true, 200.0);
    u.incoming.windowsInputBuffers = true;
    u.controller.start (0);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    EXPECT_EQ (u.outcome(), success);
    EXPECT_EQ (u.pedal->getState().version, 0x10023001);

    // The whole conversation happened: identity and version replies, the
    // erase-done notice and the acknowledgements were sent.
    EXPECT_EQ (u.pedal->getState().dataMessagesWritten, 515);
    for (const int command : { 0x01, 0x04, 0x53, 0x54 })
        EXPECT_TRUE (u.incoming.commands[(size_t) command]) << "command " << command;

    // Long messages were cut, and only their first pieces reached the port layer.
    EXPECT_GT (u.incoming.lost.load(), 0);
    EXPECT_EQ (u.incoming.partials.load(), u.incoming.lost.load());
}

namespace
{
    /** The image messages the pedal received (everything but identity and
        version requests), checked against the embedded image: byte for
        byte, one erase message first, 20 s before the first data message,
        and each data message a whole pause after the one before. */
    void expectTheImageAtItsPace (Updater& u, double pause)
    {
        std::vector<juce::uint8> firmware;
        std::vector<double> times;
        int erases = 0;
        for (const auto& r : u.pedal->getReceived())
        {
            const int command = r.bytes.size() > 6 ? r.bytes[6] : -1;
            if (command != 0x51 && command != 0x52)
                continue;
            erases += command == 0x51 ? 1 : 0;
            EXPECT_EQ (command == 0x51, times.empty()) << "message " << times.size() << " is the erase message";
            times.push_back (r.time);
            firmware.insert (firmware.end(), r.bytes.begin(), r.bytes.end());
        }
        EXPECT_EQ (erases, 1);
        ASSERT_EQ (firmware.size(), (size_t) u.firmware.getSize());
        EXPECT_TRUE (std::equal (firmware.begin(), firmware.end(), u.firmware.getData()));
        ASSERT_GT (times.size(), 2u);
        EXPECT_EQ (times[1] - times[0], 20000.0);
        for (size_t i = 2; i < times.size(); ++i)
            ASSERT_EQ (times[i] - times[i - 1], pause) << "data message " << i;
    }
} // namespace

TEST_F (WholeUpdate, sends_the_embedded_image_byte_for_byte_after_a_click_in_an_interactive_run)
{
    Updater u (sim::PedalScenario::healthy, true);
    u.controller.start (1);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::UpdateButtonEnable::code); }));

    u.controller.post (new message::UpdateRequest());
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    EXPECT_EQ (u.outcome(), success);
    EXPECT_EQ (u.controller.getExitCode(), 0);
    expectTheImageAtItsPace (u, 100.0);
}

TEST_F (WholeUpdate, ignores_a_second_update_request_while_an_update_runs)
{
    // A double click posts the second request before the button is
    // disabled; later ones can only come from elsewhere, but must be as
    // harmless.
    struct Case
    {
        const char* moment;
        int imageMessagesBefore; // the pedal's count of image messages when the second request comes
    };
    const std::vector<Case> cases { { "with the first", -1 }, { "in the erase wait", 1 }, { "during the upload", 200 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moment);
        Updater u (sim::PedalScenario::healthy, false);
        u.controller.start (1);
        ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::UpdateButtonEnable::code); }));

        u.controller.post (new message::UpdateRequest());
        if (c.imageMessagesBefore >= 0)
        {
            ASSERT_TRUE (u.clock.runUntil ([&] {
                const auto received = u.pedal->getReceived();
                return std::count_if (received.begin(), received.end(), [] (const auto& r) {
                           return r.bytes.size() > 6 && (r.bytes[6] == 0x51 || r.bytes[6] == 0x52);
                       })
                       >= c.imageMessagesBefore;
            }));
        }
        u.controller.post (new message::UpdateRequest());

        ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
        EXPECT_EQ (u.outcome(), success);
        EXPECT_EQ (u.controller.getExitCode(), 0);
        EXPECT_EQ (u.pedal->getState().messagesLost, 0);
        expectTheImageAtItsPace (u, 100.0);
    }
}
