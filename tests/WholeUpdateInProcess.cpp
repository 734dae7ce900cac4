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

TEST_F (WholeUpdate, sends_the_embedded_image_byte_for_byte_after_a_click_in_an_interactive_run)
{
    Updater u (sim::PedalScenario::healthy, true);
    u.controller.start (1);
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.received (message::UpdateButtonEnable::code); }));

    u.controller.post (new message::UpdateRequest());
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.outcome().isNotEmpty(); }));
    EXPECT_EQ (u.outcome(), success);
    EXPECT_EQ (u.controller.getExitCode(), 0);

    // Everything but the pedal's identity and version requests is the image.
    std::vector<juce::uint8> firmware;
    double erase = -1.0, firstData = -1.0;
    for (const auto& r : u.pedal->getReceived())
    {
        const int command = r.bytes.size() > 6 ? r.bytes[6] : -1;
        if (command != 0x51 && command != 0x52)
            continue;
        if (command == 0x51)
            erase = r.time;
        else if (firstData < 0.0)
            firstData = r.time;
        firmware.insert (firmware.end(), r.bytes.begin(), r.bytes.end());
    }
    ASSERT_EQ (firmware.size(), (size_t) u.firmware.getSize());
    EXPECT_TRUE (std::equal (firmware.begin(), firmware.end(), u.firmware.getData()));
    EXPECT_EQ (firstData - erase, 20000.0);
}
