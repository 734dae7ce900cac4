// The whole update in one process on the driven clock: the real Controller,
// Model (with the embedded image), port layer and Downloader, against the
// simulated pedal on the virtual MIDI service.

#include <gtest/gtest.h>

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

    struct Updater
    {
        Updater (sim::PedalScenario scenario, bool usbChunks)
            : service (clock, { usbChunks, 0.0 })
        {
            sim::PedalSettings settings;
            settings.scenario = scenario;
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
        std::unique_ptr<sim::SimulatedPedal> pedal;
        FirmwareClass firmware;
        DeliveryLog log;
        controller::Controller controller;
        RecordingView view { "view", log, &controller };
        model::Model model { &controller, &firmware, true };
        midi::Midi midi { false, service, clock };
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
