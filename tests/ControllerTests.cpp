// The Controller's rules: where each message goes, when the update button
// is enabled, and how an interactive and an automatic run end. In fwtests,
// in process.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "controller/Controller.h"
#include "support/RecordingListeners.h"

using namespace testing_support;

namespace
{
    // Compared as a whole string with the text for status 1, so a change of wording in the
    // Controller has to be made here as well.
    const juce::String failureText { "Firmware upgrade failed. Please try again by closing FW Updater and then rerun" };

    /** A Controller wired to three recording components on a real message loop. */
    struct Controller : ::testing::Test
    {
        // Links the components but does not call start. A test that needs a run kind starts the
        // run itself; the others exercise the Controller as constructed.
        Controller()
        {
            controller.setModel (&model);
            controller.setView (&view);
            controller.setDownloader (&downloader);
        }

        /** Posts to the Controller, delivers everything and returns what the
            components received. */
        DeliveryLog send (message::BaseMessage* m)
        {
            // Clearing first means the result holds this message and whatever it set off, nothing
            // from earlier sends. The log is returned by value, so a caller's result stays intact
            // when a later send clears the log again.
            log.clear();
            controller.post (m);
            deliverAll();
            return log;
        }

        /** Receiver and type code of each delivery, as "view:7". */
        static juce::StringArray summary (const DeliveryLog& deliveries)
        {
            // Keeps the order of delivery, so comparing two summaries also checks who was served
            // first.
            juce::StringArray s;
            for (const auto& d : deliveries)
                s.add (d.receiver + ":" + juce::String (d.type()));
            return s;
        }

        /** A close request leaves every link cleared: nothing reaches anybody. */
        bool linksCleared()
        {
            // One probe for each link: by the routing table a HelpRequest reaches the model, a
            // HelpResponse the view and a NextPackageResponse the downloader. The probes go
            // through send and so overwrite the log; check the log before calling this. The chain
            // stops at the first probe that is delivered.
            return send (new message::HelpRequest()).empty() && send (new message::HelpResponse ("x")).empty()
                   && send (new message::NextPackageResponse (0, 1, {})).empty();
        }

        // Declared first so that the message manager exists before the Controller and the
        // components are built and is still there while they are destroyed.
        juce::ScopedJuceInitialiser_GUI juce;
        // One log shared by the three components, which is what makes the order between different
        // receivers visible. It is declared before them because they are constructed with it.
        DeliveryLog log;
        controller::Controller controller;
        RecordingModel model { "model", log, &controller };
        RecordingView view { "view", log, &controller };
        RecordingDownloader downloader { "downloader", log, &controller };
    };
} // namespace

// The order is part of the expectation: the button is disabled (7) before the three requests go to
// the model.
TEST_F (Controller, start_disables_the_button_and_asks_for_product_version_and_midi_id)
{
    controller.start (controller::RunKind::interactive);
    deliverAll();
    EXPECT_EQ (summary (log), juce::StringArray ({ "view:7", "model:4", "model:17", "model:14" }));
}

TEST_F (Controller, routes_every_code_by_the_table_forwarding_the_same_object_or_sending_new_ones)
{
    using namespace message;

    // One expected delivery. sameObject tells a forwarded message, whose pointer must be the one
    // posted, from a new message that the Controller made.
    struct Route
    {
        juce::String receiver;
        int type;
        bool sameObject;
    };
    struct Case
    {
        // A factory rather than a message, because each posted object is reference counted and
        // used for one case. Being a plain function pointer, it takes lambdas without captures.
        BaseMessage* (*make)();
        std::vector<Route> routes;
    };

    // An empty route list means that no component hears of the message. CloseRequest, SVNUpdate
    // and UpdateStatus are absent: their effect depends on the run or on earlier messages, and a
    // close would cut the links for the rows after it, as all rows share one Controller. The tests
    // below cover them.
    const std::vector<Case> cases {
        { []() -> BaseMessage* { return new HelpRequest(); }, { { "model", 0, true } } },
        { []() -> BaseMessage* { return new HelpResponse ("help"); }, { { "view", 1, true } } },
        { []() -> BaseMessage* { return new UpdateRequest(); }, { { "downloader", 3, false }, { "model", 3, false }, { "view", 10, false } } },
        { []() -> BaseMessage* { return new ProductInfoRequest(); }, {} },
        { []() -> BaseMessage* { return new ProductInfoResponse ("sentence"); }, { { "view", 5, true } } },
        { []() -> BaseMessage* { return new UpdateButtonEnable(); }, {} },
        { []() -> BaseMessage* { return new UpdateButtonDisable(); }, {} },
        { []() -> BaseMessage* { return new TextMessage ("text"); }, { { "view", 10, true } } },
        { []() -> BaseMessage* { return new NextPackageRequest(); }, { { "model", 11, true } } },
        { []() -> BaseMessage* { return new NextPackageResponse (3, 517, { 0xF0, 0xF7 }); }, { { "downloader", 12, true }, { "view", 7, false } } },
        { []() -> BaseMessage* { return new ProgressUpdate (0.5); }, { { "view", 13, true } } },
        { []() -> BaseMessage* { return new MidiIdRequest(); }, { { "model", 14, true } } },
        { []() -> BaseMessage* { return new MidiIdResponse (0x39); }, { { "downloader", 15, true } } },
        { []() -> BaseMessage* { return new SVNNumberRequest(); }, {} },
        { []() -> BaseMessage* { return new DeviceNotFound(); }, { { "view", 19, true }, { "view", 7, false } } },
        { []() -> BaseMessage* { return new DeviceFound ("Halden55 boot"); }, { { "view", 20, false }, { "view", 6, false } } },
        { []() -> BaseMessage* { return new OpenMidiDevice (0x39); }, {} },
    };

    for (const auto& c : cases)
    {
        // Holding a reference keeps the object alive after its delivery. Without it the address
        // could be reused for a message the Controller makes, and the pointer comparison below
        // would mean nothing.
        juce::Message::Ptr sent (c.make());
        const auto& original = *dynamic_cast<BaseMessage*> (sent.get());
        const auto got = send (&const_cast<BaseMessage&> (original));
        const auto what = "code " + std::to_string (original.type);

        // Has to be an ASSERT: the loop below indexes the routes by the position of the delivery.
        ASSERT_EQ (got.size(), c.routes.size()) << what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ (got[i].receiver, c.routes[i].receiver) << what;
            EXPECT_EQ (got[i].type(), c.routes[i].type) << what;
            // Checks both directions: a forwarded message must be the posted object, and a message
            // listed as new must not be.
            EXPECT_EQ (got[i].message.get() == sent.get(), c.routes[i].sameObject) << what;
        }
    }
}

TEST_F (Controller, clears_the_status_text_when_an_update_is_requested)
{
    // Index 2 is the view's text; the downloader's and the model's copies of the request come
    // before it, as in the routing table.
    const auto got = send (new message::UpdateRequest());
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[2].as<message::TextMessage>().text, juce::String());
}

TEST_F (Controller, sends_the_view_a_copy_of_the_found_device_name)
{
    // The view gets a new object here, not the posted one, so the name has to be carried over
    // explicitly.
    const auto got = send (new message::DeviceFound ("Halden55 boot"));
    ASSERT_FALSE (got.empty());
    EXPECT_EQ (got[0].as<message::DeviceFound>().deviceName, "Halden55 boot");
}

// The remark depends on whether the name contains "boot", in any letter case. An empty name does
// not contain it and so gets the remark too. No run is started, so the remark does not hang on the
// run kind.
TEST_F (Controller, remarks_on_a_device_not_in_boot_mode_in_the_views_copy_whatever_the_case_of_boot)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "Pellucor boot", "" },
        { "PELLUCOR BOOT", "" },
        { "Pellucor Bootloader 2", "" },
        { "Pellucor", "Device is not in boot mode" },
        { "", "Device is not in boot mode" },
    };

    for (const auto& [name, remark] : cases)
    {
        const auto got = send (new message::DeviceFound (name));
        ASSERT_FALSE (got.empty());
        EXPECT_EQ (got[0].receiver, "view") << name;
        EXPECT_EQ (got[0].as<message::DeviceFound>().remark, remark) << name;
    }
}

TEST_F (Controller, enables_the_update_button_in_an_interactive_run_only_for_a_boot_port_in_any_letter_case)
{
    controller.start (controller::RunKind::interactive);
    deliverAll();

    // "Halden55bootloader" shows that the word need not stand alone, "Halden55 bo ot" that its
    // letters must be together.
    const std::vector<std::pair<const char*, int>> cases {
        { "Halden55 boot", message::UpdateButtonEnable::code },
        { "HALDEN55 BOOT", message::UpdateButtonEnable::code },
        { "Halden55 Boot 2", message::UpdateButtonEnable::code },
        { "Halden55bootloader", message::UpdateButtonEnable::code },
        { "Halden55", message::UpdateButtonDisable::code },
        { "Halden55 bo ot", message::UpdateButtonDisable::code },
    };

    for (const auto& [name, buttonCode] : cases)
    {
        const auto got = send (new message::DeviceFound (name));
        EXPECT_EQ (summary (got), juce::StringArray (juce::String ("view:20"), "view:" + juce::String (buttonCode))) << name;
    }
}

TEST_F (Controller, starts_an_automatic_run_at_once_on_a_boot_port_telling_only_the_downloader)
{
    controller.start (controller::RunKind::automatic);
    deliverAll();

    // Unlike an UpdateRequest, which also reaches the model and clears the view's text, the
    // automatic start sends the request to the downloader alone and leaves the button as it is.
    EXPECT_EQ (summary (send (new message::DeviceFound ("Halden55 BOOT"))), juce::StringArray ({ "view:20", "downloader:3" }));

    // Once started, later reports only set the button, as in an interactive run.
    EXPECT_EQ (summary (send (new message::DeviceFound ("Halden55 boot"))), juce::StringArray ({ "view:20", "view:6" }));
}

TEST_F (Controller, leaves_an_automatic_run_waiting_on_a_port_without_boot_and_ends_it_with_0_on_close)
{
    controller.start (controller::RunKind::automatic);
    deliverAll();

    // Neither a button message nor a request to the downloader: the view hears of the device and
    // the run goes on waiting.
    EXPECT_EQ (summary (send (new message::DeviceFound ("Halden55"))), juce::StringArray ({ "view:20" }));
    send (new message::CloseRequest());
    EXPECT_TRUE (linksCleared());
    // Without a reported failure the exit code keeps its initial 0, even though no update took
    // place.
    EXPECT_EQ (controller.getExitCode(), 0);
}

TEST_F (Controller, ends_an_automatic_run_with_minus_1_when_no_pedal_is_found)
{
    controller.start (controller::RunKind::automatic);
    deliverAll();

    // The view is still told, and its button disabled, before the links are cleared. The test
    // posts no CloseRequest.
    EXPECT_EQ (summary (send (new message::DeviceNotFound())), juce::StringArray ({ "view:19", "view:7" }));
    EXPECT_EQ (controller.getExitCode(), -1);
    EXPECT_TRUE (linksCleared()) << "the Controller closed the run itself";
}

TEST_F (Controller, keeps_an_automatic_run_looking_while_a_port_is_in_use_then_ends_it_with_minus_1)
{
    controller.start (controller::RunKind::automatic);
    deliverAll();

    // The second argument says that the search goes on waiting for the port. While it is true the
    // run stays open; the same reason with false ends it.
    const auto got = send (new message::DeviceNotFound ("Not found: MIDI port 'X' is in use by another program", true));
    ASSERT_EQ (summary (got), juce::StringArray ({ "view:19", "view:7" }));
    EXPECT_EQ (got[0].as<message::DeviceNotFound>().reason, "Not found: MIDI port 'X' is in use by another program");
    EXPECT_FALSE (linksCleared());

    send (new message::DeviceNotFound ("Not found: MIDI port 'X' is in use by another program", false));
    EXPECT_EQ (controller.getExitCode(), -1);
    EXPECT_TRUE (linksCleared());
}

TEST_F (Controller, keeps_an_interactive_run_open_when_no_pedal_is_found)
{
    controller.start (controller::RunKind::interactive);
    deliverAll();

    // The same two deliveries as in an automatic run; the difference lies in the exit code, which
    // stays 0, and in the links, which stay.
    EXPECT_EQ (summary (send (new message::DeviceNotFound())), juce::StringArray ({ "view:19", "view:7" }));
    EXPECT_EQ (controller.getExitCode(), 0);
    EXPECT_FALSE (linksCleared());
}

TEST_F (Controller, does_not_end_an_automatic_run_on_device_not_found_after_a_device_was_found)
{
    controller.start (controller::RunKind::automatic);
    deliverAll();
    // The name has no "boot", so no update starts, yet the device counts as found. From then on a
    // missing device no longer ends the run.
    send (new message::DeviceFound ("Halden55"));

    send (new message::DeviceNotFound());
    EXPECT_EQ (controller.getExitCode(), 0);
    EXPECT_FALSE (linksCleared());
}

TEST_F (Controller, compares_the_pedal_version_with_the_image_version)
{
    using message::SVNUpdate;

    struct Case
    {
        const char* what;
        // Source 3 is the image and source 2 the pedal. The updates are posted one by one in this
        // order, since for some rows the order decides the result.
        std::vector<std::pair<int, juce::String>> updates; // source, version
        juce::StringArray lastReaction;
    };

    // The value "-1" from the pedal shows why order matters: after the image version it is a
    // difference and the pedal is asked again, but before it nothing happens, not even when the
    // image version follows. In the last row source 7 wipes the stored image version, so the pedal
    // version that follows stands alone and brings no reaction.
    const std::vector<Case> cases {
        { "image version alone is only stored", { { 3, "268578817" } }, {} },
        { "pedal version alone is only stored", { { 2, "268578817" } }, {} },
        { "equal versions: full bar, then success", { { 3, "268578817" }, { 2, "268578817" } }, { "view:13", "view:10" } },
        { "image arriving after an equal pedal version", { { 2, "268578817" }, { 3, "268578817" } }, { "view:13", "view:10" } },
        { "different versions: the pedal is asked again", { { 3, "268578817" }, { 2, "268578818" } }, { "downloader:17" } },
        { "texts differing in letter case differ", { { 3, "v1.0.8" }, { 2, "V1.0.8" } }, { "downloader:17" } },
        { "an erased pedal version (-1) after the upload differs", { { 3, "268578817" }, { 2, "-1" } }, { "downloader:17" } },
        { "-1 from the pedal before the image version is known waits", { { 2, "-1" } }, {} },
        { "the image version arriving after -1 from the pedal waits", { { 2, "-1" }, { 3, "268578817" } }, {} },
        { "an unknown source forgets both versions", { { 3, "268578817" }, { 7, "268578817" }, { 2, "268578817" } }, {} },
    };

    for (const auto& c : cases)
    {
        // A new Controller for each row, because the versions received are kept between messages
        // and would leak into the next row.
        controller::Controller fresh;
        fresh.setModel (&model);
        fresh.setView (&view);
        fresh.setDownloader (&downloader);

        for (const auto& [source, version] : c.updates)
        {
            // Cleared before each update, so that after the loop the log holds the reaction to the
            // last one alone.
            log.clear();
            fresh.post (new SVNUpdate (source, version));
            deliverAll();
        }
        EXPECT_EQ (summary (log), c.lastReaction) << c.what;
    }
}

TEST_F (Controller, reports_success_with_a_full_bar_before_the_success_text)
{
    send (new message::SVNUpdate (3, "268578817"));
    // The first version brings no delivery of its own; both messages checked below come from the
    // comparison that this one triggers.
    const auto got = send (new message::SVNUpdate (2, "268578817"));

    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].as<message::ProgressUpdate>().progress, 1.0);
    EXPECT_EQ (got[1].as<message::TextMessage>().text, "Firmware upgrade successful");
    EXPECT_EQ (controller.getExitCode(), 0);
}

TEST_F (Controller, turns_each_update_status_into_its_text_and_exit_code_and_closes_only_an_automatic_run)
{
    // The last two flags apply to one run kind each: ends to an automatic run, looksAgain to an
    // interactive one.
    struct Case
    {
        int status;
        juce::String text; // empty: no text at all
        int exitCode;
        bool ends;
        bool looksAgain; // an interactive run looks for the pedal again
    };
    // Statuses 2 and 3 are steps on the way and leave the run open. 4 and -1 stand for codes
    // without a text: no delivery, no change of the exit code, no end.
    const std::vector<Case> cases {
        { 0, "Firmware upgrade successful", 0, true, false },
        { 1, failureText, -1, true, true },
        { message::pedalDisconnected, "Firmware upgrade failed: the pedal was disconnected. Start it in boot mode and update again", -1, true, true },
        { 2, "Erasing old FW", 0, false, false },
        { 3, "Updating to new FW", 0, false, false },
        { 4, {}, 0, false, false },
        { -1, {}, 0, false, false },
    };

    for (const int interactive : { 1, 0 })
    {
        for (const auto& c : cases)
        {
            controller::Controller fresh;
            fresh.setModel (&model);
            fresh.setView (&view);
            fresh.setDownloader (&downloader);
            fresh.start (interactive == 1 ? controller::RunKind::interactive : controller::RunKind::automatic);
            deliverAll();

            // Drops the messages sent by start, so that the log holds the reaction to the status
            // alone.
            log.clear();
            fresh.post (new message::UpdateStatus (c.status));
            deliverAll();
            const auto what = "status " + std::to_string (c.status) + ", interactive " + std::to_string (interactive);

            if (c.text.isEmpty())
            {
                EXPECT_TRUE (log.empty()) << what;
            }
            else
            {
                // For status 1 an interactive run gives two deliveries, the text and then the
                // request for the MIDI id; an automatic run gives the text alone and closes.
                const bool looksAgain = c.looksAgain && interactive == 1;
                ASSERT_EQ (log.size(), looksAgain ? 2u : 1u) << what;
                EXPECT_EQ (log[0].as<message::TextMessage>().text, c.text) << what;
                if (looksAgain)
                {
                    EXPECT_EQ (summary ({ log[1] }), juce::StringArray ({ "model:14" })) << what << ": the MIDI id, for a new search";
                }
            }
            EXPECT_EQ (fresh.getExitCode(), c.exitCode) << what;

            log.clear();
            // A HelpRequest normally reaches the model, so an empty log after it means that the
            // links are gone.
            fresh.post (new message::HelpRequest());
            deliverAll();
            EXPECT_EQ (log.empty(), c.ends && interactive == 0) << what << ": closed";
        }
    }
}

TEST_F (Controller, keeps_an_interactive_run_open_after_a_failure_and_ends_it_with_minus_1_on_close)
{
    controller.start (controller::RunKind::interactive);
    deliverAll();

    // The failure is remembered while the window stays open: the later close ends the run without
    // resetting the code to 0.
    send (new message::UpdateStatus (1));
    EXPECT_FALSE (linksCleared());
    send (new message::CloseRequest());
    EXPECT_TRUE (linksCleared());
    EXPECT_EQ (controller.getExitCode(), -1);
}

TEST_F (Controller, drops_a_progress_update_still_queued_behind_a_close_request)
{
    log.clear();
    // Posted directly instead of through send, which would deliver each message before the next is
    // posted. All three must be in the queue when the close is handled.
    controller.post (new message::CloseRequest());
    controller.post (new message::ProgressUpdate (0.5));
    controller.post (new message::UpdateStatus (1));
    deliverAll();

    EXPECT_TRUE (log.empty());
    EXPECT_EQ (controller.getExitCode(), -1) << "fields are still updated after the links are gone";
}

TEST_F (Controller, counts_an_update_as_underway_from_the_erase_to_its_outcome_and_an_end_in_between_as_a_failure)
{
    std::vector<bool> underwayReports;
    // The listener hears changes, not every status; the vector therefore records each switch
    // between underway and not.
    controller.setUpdateUnderwayListener ([&] (bool underway) { underwayReports.push_back (underway); });
    controller.start (controller::RunKind::interactive);
    deliverAll();

    // Requested, the erase message not yet sent: ending now changes nothing.
    send (new message::UpdateRequest());
    // The argument says whether the erase message has already been sent. It bridges the gap
    // between that sending and the arrival of the worker's status 2: with a request pending, false
    // gives no and true gives yes.
    EXPECT_FALSE (controller.isUpdateUnderway (false));
    // The erase message on its way before the worker's report has arrived.
    EXPECT_TRUE (controller.isUpdateUnderway (true));

    // The worker reports the erase at every step: one report to the listener.
    for (int step = 0; step < 3; ++step)
        send (new message::UpdateStatus (2));
    send (new message::UpdateStatus (3));
    EXPECT_TRUE (controller.isUpdateUnderway (false));
    EXPECT_EQ (underwayReports, std::vector<bool> ({ true }));

    // Ended before the outcome: a failure whatever the exit code was.
    EXPECT_EQ (controller.getExitCode(), 0);
    // Interrupting does three things at once: it returns the text for the user, sets the exit code
    // to -1 and reports the end to the listener. Afterwards even an erase message already sent no
    // longer counts.
    EXPECT_EQ (controller.interruptUpdate(), "Update interrupted. Start the pedal in boot mode and update it again");
    EXPECT_EQ (controller.getExitCode(), -1);
    EXPECT_FALSE (controller.isUpdateUnderway (true));
    EXPECT_EQ (underwayReports, std::vector<bool> ({ true, false }));

    // After an outcome nothing is underway, whatever the Downloader sent.
    for (const int outcome : { 0, 1 })
    {
        controller::Controller fresh;
        std::vector<bool> reports;
        fresh.setUpdateUnderwayListener ([&] (bool underway) { reports.push_back (underway); });
        // Neither a model nor a view is linked and no run is started; the count of an update as
        // underway needs neither.
        fresh.setDownloader (&downloader);
        fresh.post (new message::UpdateRequest());
        fresh.post (new message::UpdateStatus (2));
        fresh.post (new message::UpdateStatus (outcome));
        deliverAll();
        // Asked with true on purpose: once an outcome has arrived, it outweighs the fact that the
        // erase message was sent.
        EXPECT_FALSE (fresh.isUpdateUnderway (true)) << outcome;
        EXPECT_EQ (reports, std::vector<bool> ({ true, false })) << outcome;
        EXPECT_EQ (fresh.getExitCode(), outcome == 0 ? 0 : -1);
    }
}
