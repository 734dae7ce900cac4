// Two pedals of the model on one computer, through the whole updater on the
// driven clock (the real Controller, Model, port layer and Downloader): the
// pedal read back after the upload is the one updated, whatever order the
// lists hold them in, and no other pedal is ever taken for it. In fwtests.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#include "midi/TracingMidiService.h"
#include "runtime/RunLog.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"
#include "support/StatusTexts.h"
#include "support/UpdateRig.h"

using namespace testing_support;

namespace
{
    constexpr juce::int32 oldVersion = 0x10022F0A;
    constexpr juce::int32 imageVersion = 0x10023001;
    constexpr int erase = 0x51, data = 0x52, versionRequest = 0x03;

    sim::PedalSettings pedalIn (sim::PedalScenario scenario, juce::int32 version = oldVersion)
    {
        sim::PedalSettings settings;
        settings.scenario = scenario;
        settings.oldVersion = version;
        return settings;
    }

    /** The computer's side: the virtual MIDI service, into whose sockets
        the test plugs pedals, one at a time, whenever it likes. */
    struct Sockets
    {
        explicit Sockets (sim::VirtualMidiService::Options options)
            : service (clock, options) {}

        sim::SimulatedPedal& plug (const sim::PedalSettings& settings)
        {
            pedals.push_back (std::make_unique<sim::SimulatedPedal> (clock, service, settings));
            pedals.back()->plugIn();
            return *pedals.back();
        }

        ManualClock clock;
        sim::VirtualMidiService service;
        std::vector<std::unique_ptr<sim::SimulatedPedal>> pedals;
    };

    /** A whole run over the sockets; the pedals go after the updater. */
    struct WholeRun : Sockets, UpdateRig
    {
        explicit WholeRun (sim::VirtualMidiService::Options options, midi::MidiService* traced = nullptr)
            : Sockets (options)
            , UpdateRig (clock, traced != nullptr ? *traced : service)
        {
            midi.setSearchLog ([this] (const juce::String& line) { searchLog.add (line); });
        }

        bool runToOutcome()
        {
            return clock.runUntil ([this] { return outcome().isNotEmpty(); }, 300000.0);
        }

        juce::StringArray searchLog; // the worker writes, the test reads once the worker waits
    };

    sim::VirtualMidiService::Options socketsThat (bool nameDevices, bool restartKeepsPlace)
    {
        sim::VirtualMidiService::Options options;
        options.deviceTexts = nameDevices;
        options.restartKeepsPlace = restartKeepsPlace;
        return options;
    }

    /** The SysEx commands a pedal received from the given clock time on, with their times. */
    std::vector<std::pair<double, int>> commandsOf (const sim::SimulatedPedal& pedal, double from = 0.0)
    {
        std::vector<std::pair<double, int>> commands;
        for (const auto& r : pedal.getReceived())
            if (r.time >= from && r.bytes.size() > 6 && r.bytes[0] == 0xF0)
                commands.emplace_back (r.time, r.bytes[6]);
        return commands;
    }

    int count (const std::vector<std::pair<double, int>>& commands, int command)
    {
        return (int) std::count_if (commands.begin(), commands.end(), [command] (const auto& c) { return c.second == command; });
    }

    /** When the pedal got its erase message, and its last data message. */
    std::pair<double, double> uploadOf (const sim::SimulatedPedal& pedal)
    {
        double first = -1.0, last = -1.0;
        for (const auto& [time, command] : commandsOf (pedal))
            if (command == erase || command == data)
            {
                first = first < 0.0 ? time : first;
                last = time;
            }
        return { first, last };
    }

    /** Never written to, never asked for its version once the upload began. */
    void expectUntouched (const sim::SimulatedPedal& other, double uploadStarted)
    {
        const auto heard = commandsOf (other);
        EXPECT_EQ (count (heard, erase) + count (heard, data), 0);
        EXPECT_EQ (count (commandsOf (other, uploadStarted), versionRequest), 0);
        EXPECT_EQ (other.getState().dataMessagesWritten, 0);
    }

    struct TwoPedals : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };
} // namespace

TEST_F (TwoPedals, read_back_the_updated_one_whichever_was_plugged_in_first_and_wherever_it_is_listed_after_its_restart)
{
    // Linux gives a USB pedal back the numbers it had, so it is listed
    // where it was; other systems list it after the ports already there.
    for (const bool bootModeFirst : { true, false })
        for (const bool restartKeepsPlace : { true, false })
        {
            SCOPED_TRACE (juce::String (bootModeFirst ? "the one in boot mode plugged in first" : "the playing one plugged in first")
                          + (restartKeepsPlace ? ", listed where it was" : ", listed last"));
            WholeRun run (socketsThat (true, restartKeepsPlace));
            sim::SimulatedPedal* updated = nullptr;
            sim::SimulatedPedal* other = nullptr;
            for (const bool inBootMode : { bootModeFirst, ! bootModeFirst })
                (inBootMode ? updated : other) = &run.plug (pedalIn (inBootMode ? sim::PedalScenario::healthy : sim::PedalScenario::notInBootMode));

            run.controller.start (controller::RunKind::automatic);
            ASSERT_TRUE (run.runToOutcome());

            EXPECT_EQ (run.outcome(), statusTexts::success);
            EXPECT_EQ (run.controller.getExitCode(), 0);
            EXPECT_EQ (updated->getState().version, imageVersion);
            EXPECT_EQ (updated->getState().restarts, 1);
            // The version came from the updated pedal, after its upload.
            const auto [uploadStarted, lastData] = uploadOf (*updated);
            EXPECT_GE (count (commandsOf (*updated, lastData), versionRequest), 1);
            expectUntouched (*other, uploadStarted);
        }
}

TEST_F (TwoPedals, never_take_a_pedal_plugged_in_during_the_restart_for_the_updated_one)
{
    // The newcomer already runs the image's version: read back, it would
    // make a failed update look successful.
    struct Case
    {
        sim::PedalScenario updated;
        juce::String outcome;
    };
    for (const auto& c : { Case { sim::PedalScenario::neverReturns, statusTexts::failure },
                           Case { sim::PedalScenario::healthy, statusTexts::success } })
    {
        SCOPED_TRACE (sim::getScenarioName (c.updated));
        WholeRun run (socketsThat (true, true));
        auto& updated = run.plug (pedalIn (c.updated));
        run.controller.start (controller::RunKind::automatic);
        ASSERT_TRUE (run.clock.runUntil ([&] { return updated.getState().mode == sim::SimulatedPedal::Mode::restarting; }, 300000.0));

        auto& newcomer = run.plug (pedalIn (sim::PedalScenario::notInBootMode, imageVersion));
        ASSERT_TRUE (run.runToOutcome());

        EXPECT_EQ (run.outcome(), c.outcome);
        EXPECT_EQ (count (commandsOf (newcomer), versionRequest), 0);
        expectUntouched (newcomer, 0.0);
    }
}

TEST_F (TwoPedals, tell_them_apart_by_the_other_ones_version_where_the_system_names_no_device_or_else_fail_and_say_why)
{
    // The other pedal is asked for its version while the updated one is
    // away; after the restart each is asked, and only one that answers
    // otherwise can be the updated one. On the image's version already,
    // the other cannot be told from it.
    struct Case
    {
        juce::int32 otherVersion;
        juce::String outcome, logLine;
    };
    const std::vector<Case> cases {
        { oldVersion, statusTexts::success, "search: 2 pedals answered after the restart: reading back the one whose version is not the other pedal's" },
        { imageVersion, statusTexts::pedalsNotToldApart,
          "search: 2 pedals answered after the restart and nothing the system says tells which one was updated: neither is read back" },
    };
    for (const auto& c : cases)
        for (const bool restartKeepsPlace : { true, false })
        {
            SCOPED_TRACE (juce::String (c.otherVersion == oldVersion ? "the other on the old version" : "the other on the image's version")
                          + (restartKeepsPlace ? ", listed where it was" : ", listed last"));
            WholeRun run (socketsThat (false, restartKeepsPlace));
            auto& updated = run.plug (pedalIn (sim::PedalScenario::healthy));
            auto& other = run.plug (pedalIn (sim::PedalScenario::notInBootMode, c.otherVersion));
            run.controller.start (controller::RunKind::automatic);
            ASSERT_TRUE (run.runToOutcome());

            EXPECT_EQ (run.outcome(), c.outcome);
            EXPECT_EQ (run.controller.getExitCode(), c.outcome == statusTexts::success ? 0 : -1);
            EXPECT_EQ (updated.getState().version, imageVersion);
            EXPECT_TRUE (run.searchLog.contains (c.logLine)) << run.searchLog.joinIntoString ("\n");

            // The other: no firmware, and asked for its version twice at most
            // (while the updated one was away, and once both answered).
            const auto [uploadStarted, lastData] = uploadOf (updated);
            const auto heard = commandsOf (other);
            EXPECT_EQ (count (heard, erase) + count (heard, data), 0);
            EXPECT_GE (count (commandsOf (other, lastData), versionRequest), 1);
            EXPECT_LE (count (commandsOf (other, lastData), versionRequest), 2);
            // The outcome's version came from the updated pedal.
            if (c.outcome == statusTexts::success)
            {
                EXPECT_GE (count (commandsOf (updated, lastData), versionRequest), 2);
            }
        }
}

TEST_F (TwoPedals, find_the_one_in_boot_mode_within_a_few_seconds_when_its_first_identity_reply_is_lost_beside_the_playing_one)
{
    WholeRun run (socketsThat (true, false));
    auto& other = run.plug (pedalIn (sim::PedalScenario::notInBootMode));
    auto settings = pedalIn (sim::PedalScenario::healthy);
    settings.identityRequestsMissed = 1;
    auto& updated = run.plug (settings);

    run.controller.start (controller::RunKind::automatic);
    ASSERT_TRUE (run.clock.runUntil ([&] { return run.texts (message::DeviceFound::code).contains ("Halden55 boot"); }, 300000.0));
    // Asked again 3 s after the search that heard nothing from it.
    EXPECT_LE (run.clock.now(), 300.0 + 3000.0 + 300.0);
    EXPECT_EQ (run.texts (message::DeviceFound::code).joinIntoString ("; "), "Halden55; Halden55 boot");

    ASSERT_TRUE (run.runToOutcome());
    EXPECT_EQ (run.outcome(), statusTexts::success);
    EXPECT_EQ (updated.getState().version, imageVersion);
    expectUntouched (other, uploadOf (updated).first);
}

TEST_F (TwoPedals, read_the_version_of_a_pedal_whose_ports_stay_up_3_s_after_the_last_data_message_only_after_its_restart)
{
    for (const bool besideAnother : { false, true })
    {
        SCOPED_TRACE (besideAnother ? "beside a playing pedal" : "alone");
        WholeRun run (socketsThat (true, true));
        auto settings = pedalIn (sim::PedalScenario::healthy);
        settings.finishingMilliseconds = 3000.0;
        auto& updated = run.plug (settings);
        if (besideAnother)
            run.plug (pedalIn (sim::PedalScenario::notInBootMode));

        run.controller.start (controller::RunKind::automatic);
        ASSERT_TRUE (run.runToOutcome());

        EXPECT_EQ (run.outcome(), statusTexts::success);
        EXPECT_EQ (run.controller.getExitCode(), 0);
        // Its ports go 3 s after it wrote the last message (60 ms), and come back 3 s later.
        const auto lastData = uploadOf (updated).second;
        const auto versionRequests = commandsOf (updated, lastData);
        ASSERT_GE (count (versionRequests, versionRequest), 1);
        for (const auto& [time, command] : versionRequests)
        {
            if (command == versionRequest)
            {
                EXPECT_GE (time - lastData, 60.0 + 3000.0 + 3000.0) << "asked before its restart";
            }
        }
    }
}

TEST_F (TwoPedals, leave_one_log_line_to_each_reconnection_attempt)
{
    const auto file = juce::File::createTempFile ("log");
    {
        Sockets sockets (socketsThat (true, true));
        runtime::RunLog log (file, sockets.clock);
        midi::TracingMidiService traced (sockets.service, log);
        {
            UpdateRig rig (sockets.clock, traced);
            sockets.plug (pedalIn (sim::PedalScenario::healthy));
            rig.controller.start (controller::RunKind::automatic);
            ASSERT_TRUE (sockets.clock.runUntil ([&] { return rig.outcome().isNotEmpty(); }, 300000.0));
            EXPECT_EQ (rig.outcome(), statusTexts::success);
        }
    }

    // The ports go 160 ms after the last data message and stay away 3 s;
    // the first attempt is 2 s after it, one a second: the third finds it.
    juce::StringArray attempts;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        if (line.contains ("reconnection attempt"))
            attempts.add (line.fromFirstOccurrenceOf ("reconnection attempt ", false, false).upToFirstOccurrenceOf (":", false, false));
    file.deleteFile();
    EXPECT_EQ (attempts.joinIntoString (" "), "1 2 3");
}

namespace
{
    /** The port lists as Wine's MIDI driver gives them: read once, at the
        first listing, and never again, while a port opens by its position
        onto whatever the system has there now (or nothing). */
    struct ListsReadOnce final : midi::MidiService
    {
        explicit ListsReadOnce (midi::MidiService& s)
            : inner (s) {}

        juce::StringArray getInputNames() override { return read().first; }
        juce::StringArray getOutputNames() override { return read().second; }
        // The inner service's positions refer to its own latest listing: it
        // is read afresh, unseen by the port layer, as the driver's table is.
        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override
        {
            inner.getInputNames();
            return inner.openInput (position, callback);
        }
        std::unique_ptr<midi::OutputPort> openOutput (int position) override
        {
            inner.getOutputNames();
            return inner.openOutput (position);
        }

        std::pair<juce::StringArray, juce::StringArray> read()
        {
            if (! lists.has_value())
                lists = std::make_pair (inner.getInputNames(), inner.getOutputNames());
            return *lists;
        }

        midi::MidiService& inner;
        std::optional<std::pair<juce::StringArray, juce::StringArray>> lists; // the worker's
    };
} // namespace

using RestartedPedal = TwoPedals;

TEST_F (RestartedPedal, is_read_back_after_its_restart_though_the_port_lists_never_show_it)
{
    // The pedal's ports stay listed under "Halden55 boot" all along: its
    // silence while it restarts shows that it went; a restart between two
    // attempts shows nothing, and it is read once boot mode has had its
    // 10 attempts to end.
    struct Case
    {
        double away, firstRead;
    };
    for (const auto& c : { Case { 3000.0, 60.0 + 100.0 + 3000.0 }, Case { 300.0, 1000.0 + 10 * 1000.0 } })
    {
        SCOPED_TRACE (juce::String (c.away) + " ms away");
        Sockets sockets (socketsThat (false, true));
        ListsReadOnce lists (sockets.service);
        UpdateRig rig (sockets.clock, lists);
        auto settings = pedalIn (sim::PedalScenario::healthy);
        settings.restartMilliseconds = c.away;
        auto& pedal = sockets.plug (settings);
        rig.controller.start (controller::RunKind::automatic);
        ASSERT_TRUE (sockets.clock.runUntil ([&] { return rig.outcome().isNotEmpty(); }, 300000.0));

        EXPECT_EQ (rig.outcome(), statusTexts::success);
        EXPECT_EQ (rig.controller.getExitCode(), 0);
        EXPECT_EQ (rig.texts (message::DeviceFound::code).joinIntoString ("; "), "Halden55 boot");
        const auto lastData = uploadOf (pedal).second;
        const auto heard = commandsOf (pedal, lastData);
        const auto firstVersionRequest = std::find_if (heard.begin(), heard.end(), [] (const auto& h) { return h.second == versionRequest; });
        ASSERT_NE (firstVersionRequest, heard.end());
        EXPECT_GE (firstVersionRequest->first - lastData, c.firstRead) << "asked before its restart";
        EXPECT_LE (firstVersionRequest->first - lastData, 30000.0);
    }
}
