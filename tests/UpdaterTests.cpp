// The updater panel: its children and layout, the text, state or progress
// each message gives it, its clicks, and the panel through a run against the
// simulated pedal. In fwtests, in process, without a display.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"
#include "support/RecordingController.h"
#include "support/StatusTexts.h"
#include "support/UpdateRig.h"
#include "view/Updater.h"

#include <functional>
#include <memory>

using namespace testing_support;

namespace
{
    /** A message with any type code, including codes no class carries. */
    struct StrayMessage final : message::BaseMessage
    {
        explicit StrayMessage (juce::int32 code)
            : BaseMessage (code) {}
        // Compares the type code alone, which is the whole content of this message.
        bool equals (const BaseMessage& other) const override { return other.type == type; }
    };

    // The bare remark. The panel puts "Status: " in front of it, so the expectations on the status
    // line spell out the prefixed text.
    const juce::String notInBootMode { "Device is not in boot mode" };

    /** The Controller's copy of a found pedal running its firmware, with its
        remark. */
    message::DeviceFound* running (const juce::String& name) { return new message::DeviceFound (name, notInBootMode); }

    /** A panel 650 wide, as in the main window, talking to a recording
        Controller on a real message loop. */
    struct UpdaterPanel : ::testing::Test
    {
        // A change of size makes the framework call resized() at once, so the children are laid
        // out before a test body begins.
        UpdaterPanel() { panel.setSize (650, 270); }

        /** Posts to the panel and delivers everything. */
        void send (message::BaseMessage* m)
        {
            panel.post (m);
            // A posted message waits in the queue; without this step the getters would still give
            // the state from before it.
            deliverAll();
        }

        /** Clicks through the framework, as a mouse or a key would. */
        void click (const juce::String& buttonText)
        {
            // triggerClick() just queues the click. The button's handler runs when the message
            // loop is next driven, so a test calls deliverAll() before it looks at the result.
            button (buttonText).triggerClick();
        }

        juce::TextButton& button (const juce::String& text)
        {
            for (auto* child : panel.getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                    return *b;

            // The caller gets a reference, which cannot be null, so a missing button ends the test
            // with an exception that names it.
            throw std::runtime_error ("no button " + text.toStdString());
        }

        // The index must lie within the panel's children, since getChildComponent() gives null
        // outside them. The tests use 0 to 6.
        juce::Component& child (int index) { return *panel.getChildComponent (index); }

        /** Everything the panel shows, as one text, to see that nothing changed. */
        juce::String shown() const
        {
            // The fields stand in a fixed order: introduction, device, status, progress, button.
            // An empty field leaves two bars side by side.
            return panel.getIntroText() + "|" + panel.getDeviceText() + "|" + panel.getStatusText() + "|"
                   + juce::String (panel.getProgress()) + "|" + (panel.isUpdateButtonEnabled() ? "on" : "off");
        }

        // Members are built in this order and destroyed in reverse: the framework must be up
        // before the panel creates components, and the Controller must exist before the panel is
        // given its address.
        juce::ScopedJuceInitialiser_GUI juce;
        RecordingController controller;
        view::Updater panel { &controller };
    };
} // namespace

TEST_F (UpdaterPanel, starts_with_the_introduction_a_bare_device_line_no_status_no_progress_and_update_enabled)
{
    // Nothing stands between the two bars after "Device: ", so the status line begins wholly
    // empty. The prefix "Status: " appears with the first status message, even one whose text is
    // empty.
    EXPECT_EQ (shown(), "This software updater will update your Firmware|Device: ||0|on");
}

TEST_F (UpdaterPanel, creates_its_seven_children_in_order_with_their_texts_tooltips_and_edges)
{
    // Stops the test here if the count is wrong, because the lambda below dereferences children by
    // index.
    ASSERT_EQ (panel.getNumChildComponents(), 7);

    // Describes a child by its framework type: a button with its tooltip, a label with its
    // component name. The cast also matches derived classes, so a specialised bar still counts as
    // a progress bar.
    auto text = [this] (int i) -> juce::String {
        if (auto* b = dynamic_cast<juce::TextButton*> (&child (i)))
            return "button " + b->getButtonText() + " / " + b->getTooltip();
        if (auto* l = dynamic_cast<juce::Label*> (&child (i)))
            return "label " + l->getText() + " / " + l->getName();
        if (dynamic_cast<juce::ProgressBar*> (&child (i)) != nullptr)
            return "progress bar";
        return "other";
    };

    EXPECT_EQ (text (0), "button update / click here to update the product");
    EXPECT_EQ (text (1), "label This software updater will update your Firmware / ");
    EXPECT_EQ (text (2), "progress bar");
    EXPECT_EQ (text (3), "label Update progress: / ");
    EXPECT_EQ (text (4), "button Help / click here to get help");
    // Of the two spaces after the colon, one ends the label's own text and the other belongs to
    // the separator " / ". The component name after it is empty.
    EXPECT_EQ (text (5), "label Device:  / ");
    EXPECT_EQ (text (6), "label  / ");

    EXPECT_TRUE (button ("update").isConnectedOnLeft());
    EXPECT_FALSE (button ("update").isConnectedOnRight());
    EXPECT_FALSE (button ("Help").isConnectedOnLeft() || button ("Help").isConnectedOnRight());
    // The caption is attached to the bar, so the framework places it when the bar moves. The
    // layout test relies on this link and on the child order checked above.
    EXPECT_EQ (dynamic_cast<juce::Label&> (child (3)).getAttachedComponent(), &child (2));

    for (auto* c : panel.getChildren())
        EXPECT_TRUE (c->isVisible()) << c->getName();
}

TEST_F (UpdaterPanel, turns_each_handled_message_into_its_text_state_or_progress)
{
    struct Case
    {
        const char* what;
        // Makes the message when its case is reached, so the table itself holds no messages that
        // would need an owner.
        std::function<message::BaseMessage*()> make;
        std::function<juce::String (const view::Updater&)> read;
        juce::String expected;
    };

    const auto intro = [] (const view::Updater& p) { return p.getIntroText(); };
    const auto device = [] (const view::Updater& p) { return p.getDeviceText(); };
    const auto status = [] (const view::Updater& p) { return p.getStatusText(); };
    const auto progress = [] (const view::Updater& p) { return juce::String (p.getProgress()); };
    const auto enabled = [] (const view::Updater& p) { return juce::String (p.isUpdateButtonEnabled() ? "on" : "off"); };

    // The cases run in order on one panel. "disable" comes before "enable" because the button
    // starts enabled: without that order "on" would prove nothing.
    const Case cases[] = {
        { "product sentence", [] { return new message::ProductInfoResponse ("Pellucor firmware 2.1 will be installed"); }, intro, "Pellucor firmware 2.1 will be installed" },
        { "disable", [] { return new message::UpdateButtonDisable(); }, enabled, "off" },
        { "enable", [] { return new message::UpdateButtonEnable(); }, enabled, "on" },
        { "status text", [] { return new message::TextMessage ("Erasing old firmware"); }, status, "Status: Erasing old firmware" },
        { "empty status text", [] { return new message::TextMessage ({}); }, status, "Status: " },
        { "progress", [] { return new message::ProgressUpdate (0.5); }, progress, "0.5" },
        { "progress at the end", [] { return new message::ProgressUpdate (1.0); }, progress, "1" },
        { "no device", [] { return new message::DeviceNotFound(); }, device, "Device: Not found" },
        { "no device, and why", [] { return new message::DeviceNotFound ("Not found: MIDI port 'X' is in use by another program; close that program to update", true); },
          device, "Device: Not found: MIDI port 'X' is in use by another program; close that program to update" },
        { "device", [] { return new message::DeviceFound ("Pellucor boot MIDI 1"); }, device, "Device: Pellucor boot MIDI 1" },
    };

    for (const auto& c : cases)
    {
        send (c.make());
        EXPECT_EQ (c.read (panel), c.expected) << c.what;
    }

    // Taking in these messages must not make the panel post anything back to the Controller.
    EXPECT_TRUE (controller.codes.empty());
}

TEST_F (UpdaterPanel, shows_the_controllers_remark_on_a_device_and_takes_it_back_for_a_device_without_one)
{
    struct Case
    {
        juce::String name;
        juce::String remark;
        juce::String status;
    };

    // The last case has a remark but no name: the status line follows the remark, while the device
    // line is left with its bare prefix.
    const Case cases[] = {
        { "Pellucor boot", {}, "Status: " },
        { "Pellucor", notInBootMode, "Status: Device is not in boot mode" },
        { "", notInBootMode, "Status: Device is not in boot mode" },
    };

    for (const auto& c : cases)
    {
        // Puts the remark up before each case. Otherwise the first case could pass on a status
        // line that had no remark to take back.
        send (running ("Halden55"));
        ASSERT_EQ (panel.getStatusText(), "Status: Device is not in boot mode");
        send (new message::DeviceFound (c.name, c.remark));
        EXPECT_EQ (panel.getDeviceText(), "Device: " + c.name) << c.name;
        EXPECT_EQ (panel.getStatusText(), c.status) << c.name;
    }
}

TEST_F (UpdaterPanel, keeps_a_report_through_later_searches_until_an_update_starts_or_the_pedal_comes_back_in_boot_mode)
{
    const juce::String failure { "Firmware upgrade failed. Please try again by closing FW Updater and then rerun" };

    struct Case
    {
        const char* what;
        // Factories again, sent one at a time, with the queue emptied between them, so the order
        // of the messages is the order in which the panel sees them.
        std::vector<std::function<message::BaseMessage*()>> after; // what follows the report
        juce::String status;
    };

    const auto normal = [] { return running ("Halden55"); };
    const auto boot = [] { return new message::DeviceFound ("Halden55 boot"); };
    const auto gone = [] { return new message::DeviceNotFound(); };

    // A pedal in boot mode clears the report only if it was seen running its firmware since the
    // report. Thus gone, boot keeps the failure, while normal, gone, boot clears it. A remark on a
    // running pedal does not displace a report, as the first and last cases show.
    const Case cases[] = {
        { "the pedal back with its old firmware", { normal, normal }, "Status: " + failure },
        { "the pedal found in boot mode by the search right after", { boot }, "Status: " + failure },
        { "the pedal gone, then back in boot mode by itself", { gone, boot }, "Status: " + failure },
        { "the pedal seen running its firmware, then restarted in boot mode", { normal, gone, boot }, "Status: " },
        { "the next update started", { normal, [] { return new message::TextMessage ({}); } }, "Status: " },
        { "a new report", { normal, [] { return new message::TextMessage ("Erasing old FW"); }, normal }, "Status: Erasing old FW" },
    };

    for (const auto& c : cases)
    {
        // Clears the report left by the previous case. What was seen before a report must not
        // count either: the second case follows one that ended with the pedal running, and still
        // expects its report to stay.
        send (new message::TextMessage ({}));
        send (new message::TextMessage (failure));
        for (const auto& make : c.after)
            send (make());
        EXPECT_EQ (panel.getStatusText(), c.status) << c.what;
    }
}

TEST_F (UpdaterPanel, device_not_found_after_a_device_keeps_the_status_line)
{
    send (running ("Pellucor"));
    // A missing device replaces the device line and leaves the remark, unlike a device found
    // without a remark, which takes it back.
    send (new message::DeviceNotFound());

    EXPECT_EQ (panel.getDeviceText(), "Device: Not found");
    EXPECT_EQ (panel.getStatusText(), "Status: Device is not in boot mode");
}

TEST_F (UpdaterPanel, ignores_every_code_it_does_not_handle)
{
    // Moves the bar off its starting value first, so that a message wrongly resetting the progress
    // to 0 would show in the comparison.
    send (new message::ProgressUpdate (0.25));
    const auto before = shown();

    send (new message::HelpResponse ("help"));
    send (new message::CloseRequest());
    send (new message::UpdateRequest());
    send (new message::HelpRequest());
    send (new message::SVNUpdate (message::SVNUpdate::fromPedal, "1"));
    send (new message::NextPackageResponse (0, 1, { 0xf0, 0xf7 }));
    send (new message::UpdateStatus (0));

    // Bare codes, among them a negative one and one far above the others, check that an unknown
    // type falls through without effect.
    for (juce::int32 code : { 8, 9, 18, 23, 1000, -1 })
        send (new StrayMessage (code));

    EXPECT_EQ (shown(), before);
    EXPECT_TRUE (controller.codes.empty());
}

TEST_F (UpdaterPanel, update_click_resets_the_progress_and_posts_one_update_request_per_click)
{
    send (new message::ProgressUpdate (0.5));

    // Both clicks are queued before either is handled. Two requests must still come out, so the
    // panel neither merges clicks nor drops the second.
    click ("update");
    click ("update");
    deliverAll();

    EXPECT_EQ (panel.getProgress(), 0.0);
    EXPECT_EQ (controller.codes, (std::vector<int> { message::UpdateRequest::code, message::UpdateRequest::code }));
    // A click does not disable the button by itself; that is left to the Controller's
    // UpdateButtonDisable message.
    EXPECT_TRUE (panel.isUpdateButtonEnabled());
}

TEST_F (UpdaterPanel, help_click_posts_a_help_request_and_leaves_the_progress)
{
    // Starts from 0.5 because from 0 a reset by the wrong button could not be told from no change.
    send (new message::ProgressUpdate (0.5));

    click ("Help");
    deliverAll();

    EXPECT_EQ (controller.codes, std::vector<int> { message::HelpRequest::code });
    EXPECT_EQ (panel.getProgress(), 0.5);
}

TEST_F (UpdaterPanel, lays_out_its_rows_at_width_650_with_the_bar_ending_where_the_button_begins)
{
    auto& update = button ("update");
    auto& bar = child (2);
    auto& caption = child (3);

    // The rows follow from a margin of 10 on both sides: 650 - 20 = 630 wide. Downwards, 15 + 46 =
    // 61 starts the device line, 61 + 32 = 93 the status line, which ends at 125.
    EXPECT_EQ (child (1).getBounds(), juce::Rectangle<int> (10, 15, 630, 46)); // introduction
    EXPECT_EQ (button ("Help").getBounds(), juce::Rectangle<int> (546, 2, 94, 30));
    EXPECT_EQ (child (5).getBounds(), juce::Rectangle<int> (10, 61, 630, 32)); // device, two lines high
    EXPECT_EQ (child (6).getBounds(), juce::Rectangle<int> (10, 93, 630, 32)); // status, two lines high
    EXPECT_EQ (update.getBounds(), juce::Rectangle<int> (546, 165, 94, 30));
    // The bar fills what the button leaves: 10 + 536 = 546, the button's left edge, and 546 + 94 =
    // 640 keeps the right margin.
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (10, 165, 536, 30));
    EXPECT_EQ (bar.getRight(), update.getX());

    // The caption sits directly above the bar, as wide as the bar.
    EXPECT_EQ (caption.getBottom(), bar.getY());
    EXPECT_EQ (caption.getX(), bar.getX());
    EXPECT_EQ (caption.getWidth(), bar.getWidth());
    // The caption has to fit between the end of the status line at 125 and the bar at 165.
    EXPECT_GE (caption.getY(), child (6).getBottom());

    // A narrower panel shows that the positions are derived from the width: the button's right
    // edge moves to 400 - 10 = 390, and the bar and its caption shrink with it.
    panel.setSize (400, 270);
    EXPECT_EQ (bar.getRight(), update.getX());
    EXPECT_EQ (update.getRight(), 390);
    EXPECT_EQ (caption.getWidth(), bar.getWidth());
}

TEST_F (UpdaterPanel, installs_the_program_look_and_feel_and_a_destroyed_panel_leaves_none_dangling)
{
    EXPECT_NE (dynamic_cast<ov_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ (&panel.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());

    {
        RecordingController other;
        // Declared after its Controller, so it is destroyed first and its pointer stays valid for
        // its whole life.
        auto second = std::make_unique<view::Updater> (&other);
        EXPECT_EQ (&second->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
        // The panels share the default look and feel and hold none of their own, so what the
        // second one's destruction does to the default also reaches the first.
        EXPECT_EQ (&panel.getLookAndFeel(), &second->getLookAndFeel());
    }

    // The framework's own default takes over; painting still works.
    EXPECT_EQ (dynamic_cast<ov_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    // Draws the surviving panel with its children. A component still pointing at the look and feel
    // that went away would be caught here.
    EXPECT_TRUE (panel.createComponentSnapshot (panel.getLocalBounds()).isValid());
}

namespace
{
    /** The panel as the Controller's view in an interactive run: the real
        Controller, Model, port layer and Downloader against the simulated
        pedal, on the driven clock. */
    struct PanelInARun : ::testing::Test
    {
        void start (sim::PedalScenario scenario)
        {
            sim::PedalSettings settings;
            settings.scenario = scenario;
            pedal = std::make_unique<sim::SimulatedPedal> (clock, service, settings);
            // The pedal is plugged in before the Controller starts, so the run begins with the
            // device present.
            pedal->plugIn();
            rig.controller.start (controller::RunKind::interactive);
        }

        bool showsDevice (const juce::String& line)
        {
            // Drives the clock until the line appears, for at most 60 simulated seconds, and
            // returns false if it has not appeared by then.
            return clock.runUntil ([&] { return panel.getDeviceText() == line; }, 60 * 1000.0);
        }

        juce::ScopedJuceInitialiser_GUI juce;
        // The clock, the service, the pedal and the rig depend on those declared before them, so
        // this order must stay. The pedal is null until start() has made it.
        testing_support::ManualClock clock;
        sim::VirtualMidiService service { clock, { false, 0.0 } };
        std::unique_ptr<sim::SimulatedPedal> pedal;
        UpdateRig rig { clock, service, controller::RunKind::interactive };
        view::Updater& panel = rig.showIn<view::Updater>();
    };
} // namespace

TEST_F (PanelInARun, shows_a_failed_update_beside_the_pedal_back_with_the_wrong_firmware_until_it_is_restarted_in_boot_mode)
{
    const juce::String failure { "Status: " + statusTexts::failure };

    start (sim::PedalScenario::returnsWithAnotherVersion);
    ASSERT_TRUE (clock.runUntil ([&] { return panel.isUpdateButtonEnabled(); }));
    // The click is queued here and takes effect while the next runUntil() drives the run.
    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "update")
            button->triggerClick();

    ASSERT_TRUE (clock.runUntil ([&] { return panel.getStatusText() == failure; }));

    // The searches after the failure find the pedal running its firmware.
    ASSERT_TRUE (showsDevice ("Device: Halden55"));
    // The condition is never true, so this runs the full 10 simulated seconds, and its result says
    // nothing. It gives later searches time to overwrite the report, which must not happen.
    clock.runUntil ([] { return false; }, 10 * 1000.0);
    EXPECT_EQ (panel.getDeviceText(), "Device: Halden55");
    EXPECT_EQ (panel.getStatusText(), failure);
    EXPECT_FALSE (panel.isUpdateButtonEnabled());

    // Restarted in boot mode by the owner, it may be updated again.
    pedal->restartInBootMode();
    ASSERT_TRUE (showsDevice ("Device: Halden55 boot"));
    // The wait ends as soon as the device line changes; messages queued behind that one, such as
    // the one enabling the button, may still be undelivered.
    deliverAll();
    EXPECT_EQ (panel.getStatusText(), "Status: ");
    EXPECT_TRUE (panel.isUpdateButtonEnabled());
}

TEST_F (PanelInARun, takes_back_not_in_boot_mode_as_soon_as_the_pedal_is_shown_in_boot_mode)
{
    start (sim::PedalScenario::notInBootMode);
    ASSERT_TRUE (showsDevice ("Device: Halden55"));
    deliverAll();
    EXPECT_EQ (panel.getStatusText(), "Status: Device is not in boot mode");

    pedal->restartInBootMode();
    ASSERT_TRUE (showsDevice ("Device: Halden55 boot"));
    // Read without deliverAll() in between: the remark has to go together with the change of the
    // device line. The button may follow within a simulated second.
    EXPECT_EQ (panel.getStatusText(), "Status: ");
    ASSERT_TRUE (clock.runUntil ([&] { return panel.isUpdateButtonEnabled(); }, 1000.0));
}
