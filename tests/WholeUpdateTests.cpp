// The whole update in one process on the driven clock: the real Controller,
// Model (with the embedded image), port layer and Downloader, against the
// simulated pedal on the virtual MIDI service. In fwtests.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sim/SimulatedPedal.h"
#include "midi/ForwardingMidiService.h"
#include "sim/VirtualMidiService.h"
#include "support/StatusTexts.h"
#include "support/UpdateRig.h"

using namespace testing_support;

namespace
{
    using statusTexts::disconnected;
    using statusTexts::failure;
    using statusTexts::success;

    /** The MIDI service as the updater sees it: the virtual one, noting the
        longest message the pedal side sends, and every piece handed over as
        a partial SysEx message. With windowsInputBuffers it delivers as the
        framework's Windows input does under Wine, whose 256-byte buffers
        hand over the first 256 bytes of a longer SysEx message as a piece
        and lose the rest: the port layer never sees that message whole.
        Callbacks come on the service's delivery thread: the figures are
        atomic. */
    struct LongestIncoming final : midi::ForwardingMidiService
    {
        static constexpr int windowsBufferSize = 256;

        LongestIncoming (midi::MidiService& s, runtime::Clock& c)
            : ForwardingMidiService (s)
            , clock (c) {}

        /** Notes what passes, then hands it to the callback the port was opened with. */
        struct Tap final : juce::MidiInputCallback
        {
            Tap (LongestIncoming& o, juce::MidiInputCallback* t)
                : owner (o)
                , target (t) {}

            void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
            {
                owner.longest = std::max (owner.longest.load(), message.getRawDataSize());
                if (message.isSysEx() && message.getRawDataSize() > 6)
                    owner.commands[message.getRawData()[6] & 0x7F] = true;
                if (owner.windowsInputBuffers && message.getRawDataSize() > windowsBufferSize)
                {
                    ++owner.lost;
                    return;
                }
                target->handleIncomingMidiMessage (source, message);
            }

            void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data, int size, double time) override
            {
                // Under Wine only the first buffer of a message arrives.
                if (owner.windowsInputBuffers && data[0] != 0xF0)
                    return;
                ++owner.partials;
                target->handlePartialSysexMessage (source, data, size, time);
            }

            LongestIncoming& owner;
            juce::MidiInputCallback* const target;
        };

        /** The inner port, closed before its tap goes. */
        struct TappedInput final : midi::InputPort
        {
            ~TappedInput() override { port.reset(); }
            juce::String getName() const override { return port->getName(); }
            void start() override { port->start(); }
            void stop() override { port->stop(); }

            std::unique_ptr<Tap> tap;
            std::unique_ptr<midi::InputPort> port;
        };

        /** Notes the time of every message the updater sends. */
        struct TappedOutput final : midi::OutputPort
        {
            TappedOutput (LongestIncoming& o, std::unique_ptr<midi::OutputPort> p)
                : owner (o)
                , port (std::move (p)) {}
            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                {
                    const std::lock_guard<std::mutex> l (owner.sentLock);
                    owner.sentAt.push_back (owner.clock.now());
                }
                return port->sendMessageNow (message);
            }
            LongestIncoming& owner;
            std::unique_ptr<midi::OutputPort> port;
        };

        std::unique_ptr<midi::OutputPort> openOutput (int position) override
        {
            ++opened;
            auto port = service.openOutput (position);
            if (port == nullptr)
                return nullptr;
            return std::make_unique<TappedOutput> (*this, std::move (port));
        }

        std::vector<double> getSentTimes()
        {
            const std::lock_guard<std::mutex> l (sentLock);
            return sentAt;
        }

        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override
        {
            ++opened;
            auto tapped = std::make_unique<TappedInput>();
            tapped->tap = std::make_unique<Tap> (*this, callback);
            tapped->port = service.openInput (position, tapped->tap.get());
            if (tapped->port == nullptr)
                return nullptr;
            return tapped;
        }

        runtime::Clock& clock;
        std::atomic<bool> windowsInputBuffers { false };
        std::mutex sentLock;
        std::vector<double> sentAt; // guarded by sentLock
        std::atomic<int> longest { 0 };
        std::atomic<int> opened { 0 }; // ports opened, inputs and outputs
        std::atomic<int> partials { 0 };
        std::atomic<int> lost { 0 };                    // messages never delivered whole
        std::array<std::atomic<bool>, 128> commands {}; // the seventh byte of each SysEx message sent
    };

    /** The pedal's side of a whole update: the simulated pedal on the
        virtual MIDI service, which the updater sees through the tap. */
    struct PedalSide
    {
        explicit PedalSide (bool usbChunks)
            : service (clock, { usbChunks, 0.0 }) {}

        ManualClock clock;
        sim::VirtualMidiService service;
        LongestIncoming incoming { service, clock };
        std::unique_ptr<sim::SimulatedPedal> pedal;
    };

    /** A whole update against the simulated pedal; the pedal's side goes
        after the updater's, whose worker it serves. */
    struct Updater : PedalSide, UpdateRig
    {
        Updater (sim::PedalScenario scenario, bool usbChunks, bool acknowledgements = false, double floodMilliseconds = 5.0)
            : PedalSide (usbChunks)
            , UpdateRig (clock, incoming)
        {
            sim::PedalSettings settings;
            settings.scenario = scenario;
            settings.acknowledgements = acknowledgements;
            settings.floodMilliseconds = floodMilliseconds;
            pedal = std::make_unique<sim::SimulatedPedal> (clock, service, settings);
            pedal->plugIn();
        }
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
        u.controller.start (controller::RunKind::automatic);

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
    u.controller.start (controller::RunKind::automatic);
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
    u.controller.start (controller::RunKind::interactive);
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
        u.controller.start (controller::RunKind::interactive);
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

TEST_F (WholeUpdate, finds_and_updates_the_pedal_in_every_naming_style_and_never_pairs_another_device)
{
    struct Case
    {
        sim::PedalScenario scenario;
        juce::String shownName; // the pedal's input, in boot mode
    };
    const std::vector<Case> cases {
        { sim::PedalScenario::namesDiffer, "Halden55 boot" },
        { sim::PedalScenario::namesWindowsNew, "Halden55 boot _ MIDI IN" },
        { sim::PedalScenario::namesNumbered, "MIDIIN2 (Halden55 boot)" },
        { sim::PedalScenario::namesTruncated, "Halden55 boot USB MIDI Interfac" },
        { sim::PedalScenario::manyPorts, "Halden55 boot" },
        { sim::PedalScenario::portBusy, "Halden55 boot" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (sim::getScenarioName (c.scenario));
        Updater u (c.scenario, false);
        u.controller.start (controller::RunKind::automatic);

        ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
        EXPECT_EQ (u.outcome(), success);
        EXPECT_EQ (u.controller.getExitCode(), 0);
        ASSERT_FALSE (u.texts (message::DeviceFound::code).isEmpty());
        EXPECT_EQ (u.texts (message::DeviceFound::code)[0], c.shownName);
        // The whole image reached the pedal through the output paired with
        // its input: no data message went to the synth listed first.
        expectTheImageAtItsPace (u, 100.0);
        EXPECT_EQ (u.pedal->getState().dataMessagesWritten, 515);

        if (c.scenario == sim::PedalScenario::portBusy)
        {
            // Named while it is held, found once it is free (5 s), without a restart.
            const auto notFound = u.texts (message::DeviceNotFound::code);
            ASSERT_EQ (notFound.size(), 3);
            EXPECT_EQ (notFound[0], "Not found: MIDI port 'Halden55 boot' is in use by another program; close that program to update");
        }
    }
}

TEST_F (WholeUpdate, waits_in_an_automatic_run_for_a_pedal_not_in_boot_mode_opening_no_port_and_updates_it_once_it_returns_in_boot_mode)
{
    Updater u (sim::PedalScenario::notInBootMode, false);
    u.controller.start (controller::RunKind::automatic);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::DeviceFound::code); }));

    // After the one search only the port lists are read: for 20 s no port
    // is opened and the pedal hears nothing more; nothing starts.
    const int openedBySearch = u.incoming.opened;
    const auto heardBySearch = u.pedal->getReceived().size();
    u.clock.runUntil ([] { return false; }, 20000.0);
    EXPECT_EQ (u.incoming.opened.load(), openedBySearch);
    EXPECT_EQ (u.pedal->getReceived().size(), heardBySearch);
    EXPECT_EQ (u.texts (message::DeviceFound::code).joinIntoString ("; "), "Halden55");
    EXPECT_EQ (u.outcome(), "");

    // Its restart changes the lists: searched again within one period.
    const double restartedAt = u.clock.now();
    u.pedal->restartInBootMode();
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.texts (message::DeviceFound::code).size() == 2; }));
    EXPECT_LE (u.clock.now() - restartedAt, 3000.0 + 2000.0 + 300.0);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    EXPECT_EQ (u.outcome(), success);
    EXPECT_EQ (u.controller.getExitCode(), 0);
    expectTheImageAtItsPace (u, 100.0);
}

TEST_F (WholeUpdate, ends_an_automatic_run_at_once_without_a_pedal_and_says_why_without_a_midi_system)
{
    for (const bool midiSystem : { true, false })
    {
        SCOPED_TRACE (midiSystem ? "no pedal" : "no MIDI system");
        Updater u (sim::PedalScenario::absent, false);
        if (! midiSystem)
            u.service.setUnavailableReason ("No MIDI system: switched off");
        u.controller.start (controller::RunKind::automatic);

        ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::DeviceNotFound::code); }));
        deliverAll();
        EXPECT_EQ (u.controller.getExitCode(), -1);
        EXPECT_EQ (u.clock.now(), 0.0) << "at once";
        EXPECT_EQ (u.texts (message::DeviceNotFound::code)[0], midiSystem ? "Not found" : "No MIDI system: switched off");
    }
}

TEST_F (WholeUpdate, shows_a_pedal_that_appears_after_start_and_updates_it_after_a_click)
{
    Updater u (sim::PedalScenario::appearsLate, false);
    u.controller.start (controller::RunKind::interactive);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::UpdateButtonEnable::code); }));
    EXPECT_GE (u.clock.now(), 3000.0);
    EXPECT_LE (u.clock.now(), 3000.0 + 2000.0 + 300.0);

    u.controller.post (new message::UpdateRequest());
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    EXPECT_EQ (u.outcome(), success);
    expectTheImageAtItsPace (u, 100.0);
}

TEST_F (WholeUpdate, stops_an_upload_within_2_s_when_the_pedal_vanishes_and_sends_nothing_more)
{
    Updater u (sim::PedalScenario::vanishesMidUpload, false);
    u.controller.start (controller::RunKind::automatic);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    const double endedAt = u.clock.now();

    EXPECT_EQ (u.outcome(), disconnected);
    EXPECT_EQ (u.controller.getExitCode(), -1);
    const auto received = u.pedal->getReceived();
    const double vanishedAt = received.back().time; // its last data message
    EXPECT_EQ (u.pedal->getState().dataMessagesWritten, 258);
    EXPECT_LE (endedAt - vanishedAt, 2000.0);

    // The lists are read once a second during the upload (through ALSA a
    // send to a port that has gone does not fail): at most the messages of
    // that second went nowhere.
    const auto sent = u.incoming.getSentTimes();
    EXPECT_LE (sent.back() - vanishedAt, 1000.0);
    u.clock.advance (40000.0);
    EXPECT_EQ (u.incoming.getSentTimes().size(), sent.size());
}

namespace
{
    /** The SysEx command byte of each message a pedal received, from the
        given clock time on. */
    std::vector<int> commandsReceived (const sim::SimulatedPedal& pedal, double from = 0.0)
    {
        std::vector<int> commands;
        for (const auto& r : pedal.getReceived())
            if (r.time >= from && r.bytes.size() > 6 && r.bytes[0] == 0xF0)
                commands.push_back (r.bytes[6]);
        return commands;
    }

    int countOf (const std::vector<int>& commands, int command)
    {
        return (int) std::count (commands.begin(), commands.end(), command);
    }
} // namespace

TEST_F (WholeUpdate, updates_the_pedal_in_boot_mode_byte_for_byte_and_sends_another_pedal_of_the_model_no_firmware_and_no_version_request)
{
    struct Case
    {
        sim::PedalScenario scenario;
        juce::String choice; // the status line after the device line
    };
    const std::vector<Case> cases {
        // Inputs deaf for 50 ms after their start, clock and notes on the
        // cable: the request waits for the inputs, and one search finds it.
        { sim::PedalScenario::inputStartsLate, {} },
        // The other pedal, started normally, listed first.
        { sim::PedalScenario::twoPedals, "2 pedals found: updating the one in boot mode" },
        // Both in boot mode: the first plugged in (the first listed) is updated.
        { sim::PedalScenario::twoPedalsInBootMode, "2 pedals in boot mode: the one plugged in first will be updated; unplug the other to be sure" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (sim::getScenarioName (c.scenario));
        Updater u (c.scenario, false);
        u.controller.start (controller::RunKind::automatic);
        // An update with its reconnection takes under 100 s.
        ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }, 300000.0));

        EXPECT_EQ (u.outcome(), success);
        EXPECT_EQ (u.controller.getExitCode(), 0);
        EXPECT_EQ (u.texts (message::DeviceFound::code)[0], "Halden55 boot");
        expectTheImageAtItsPace (u, 100.0);
        EXPECT_EQ (u.pedal->getState().version, 0x10023001);
        // One search found it: one identity request before the erase.
        const auto heard = commandsReceived (*u.pedal);
        if (c.scenario == sim::PedalScenario::inputStartsLate)
        {
            EXPECT_EQ (std::find (heard.begin(), heard.end(), 0x51) - heard.begin(), 1);
        }

        juce::StringArray statuses;
        for (const auto& d : u.log)
            if (d.type() == message::TextMessage::code && d.as<message::TextMessage>().text.startsWith ("2 pedals"))
                statuses.add (d.as<message::TextMessage>().text);
        EXPECT_EQ (statuses.joinIntoString ("; "), c.choice);

        if (const auto* other = u.pedal->getTwin())
        {
            // Asked who it is, never written to, never read back after the upload.
            const double uploadStarted = u.pedal->getReceived()[1].time;
            const auto otherHeard = commandsReceived (*other);
            EXPECT_EQ (countOf (otherHeard, 0x51) + countOf (otherHeard, 0x52), 0);
            EXPECT_EQ (countOf (commandsReceived (*other, uploadStarted), 0x03), 0);
            EXPECT_GT (countOf (otherHeard, 0x00), 0);
            EXPECT_EQ (other->getState().version, 0x10022F0A);
            EXPECT_EQ (other->getState().dataMessagesWritten, 0);
        }
    }
}

TEST_F (WholeUpdate, updates_a_pedal_that_a_later_search_found_though_the_message_thread_handles_an_earlier_not_found_after_it)
{
    // The pedal appears 3 s after start. The message thread is busy (as
    // while it builds the window) until the worker has posted the first
    // search's "not found" and the later search's pedal; it then handles
    // both, in that order.
    Updater u (sim::PedalScenario::appearsLate, false);
    // As the application starts: the search first, then the window.
    u.downloader->searchFor (0x0039);
    ASSERT_TRUE (u.clock.awaitBlockedThreads (1));
    u.controller.start (controller::RunKind::automatic);
    u.clock.advance (6000.0);
    EXPECT_FALSE (u.received (message::DeviceNotFound::code)) << "the message thread was to be late";

    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }, 600000.0));
    EXPECT_EQ (u.texts (message::DeviceNotFound::code).joinIntoString ("; "), "Not found");
    EXPECT_EQ (u.outcome(), success);
    EXPECT_EQ (u.controller.getExitCode(), 0);
    expectTheImageAtItsPace (u, 100.0);
}
