// What Linux's accessibility bus is told of the windows as they change (the
// events a screen reader speaks), read from the framework's accessibility
// handlers, in fwwindowtests under a private Xvfb. The bus's own traffic is
// the process test's
// (tests/process/screen_reader_reads_the_window_over_atspi.sh).

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/native/AtSpiObjects_linux.h"
#include "support/MessagePump.h"
#include "support/RecordingController.h"
#include "view/MainUI.h"

#include <vector>

using namespace testing_support;
using app::atspi::Event;

namespace
{
    // Each test posts a message to a real window, lets it be delivered, and checks the events that
    // the bus objects report as the difference since they were last asked. The members depend on
    // their order: the initialiser comes first and is destroyed last, and the controller outlives
    // the window that holds its address.
    struct WindowOnTheBus : ::testing::Test
    {
        WindowOnTheBus()
        {
            objects.connected (":1.7");
            // Without this call the first send would also return whatever the initial look at the
            // window reports, mixed with the events of its own message.
            objects.changes(); // the first look tells nothing
        }

        // Delivers the message before asking for changes, so the result covers what happened since
        // the previous call. A test that ignores the result still uses up those events.
        std::vector<Event> send (message::BaseMessage* m)
        {
            window.post (m);
            deliverAll();
            return objects.changes();
        }

        juce::ScopedJuceInitialiser_GUI juce;
        RecordingController controller;
        view::MainUI window { &controller };
        app::atspi::Objects objects { "Firmware Updater" };
    };

    // Both strings must match exactly, so an empty detail finds only events that carry none. The
    // pointers point into the caller's vector: keep it in a named variable, as a temporary would
    // leave them dangling.
    std::vector<const Event*> having (const std::vector<Event>& events, const std::string& member, const std::string& detail)
    {
        std::vector<const Event*> found;
        for (const auto& e : events)
            if (e.member == member && e.detail == detail)
                found.push_back (&e);
        return found;
    }
} // namespace

TEST_F (WindowOnTheBus, a_new_status_line_is_told_as_its_name_and_text_once_and_the_same_line_again_tells_nothing)
{
    const auto events = send (new message::TextMessage ("Erasing old FW"));

    const auto names = having (events, "PropertyChange", "accessible-name");
    ASSERT_EQ (names.size(), 1u);
    EXPECT_EQ (names[0]->text, "Status: Erasing old FW");
    const auto inserted = having (events, "TextChanged", "insert");
    ASSERT_EQ (inserted.size(), 1u);
    EXPECT_EQ (inserted[0]->text, "Status: Erasing old FW");
    // For an insertion this holds the length of the text, here 22 characters.
    EXPECT_EQ (inserted[0]->detail2, juce::String ("Status: Erasing old FW").length());
    EXPECT_EQ (inserted[0]->path, names[0]->path);

    EXPECT_TRUE (send (new message::TextMessage ("Erasing old FW")).empty());
}

TEST_F (WindowOnTheBus, the_progress_is_told_at_each_tenth_it_reaches_not_at_each_message)
{
    std::vector<double> told;
    for (int i = 1; i <= 517; ++i)
    {
        const auto events = send (new message::ProgressUpdate (i / 517.0));
        for (const auto* e : having (events, "PropertyChange", "accessible-value"))
            told.push_back (e->number);
    }

    // One step is 1/517, about 0.19 per cent, so the first message at or past a tenth overshoots
    // it by less than the 0.2 allowed below. Step 52 gives 10.06 and step 156 gives 30.17.
    ASSERT_EQ (told.size(), 10u);
    for (size_t i = 0; i < told.size(); ++i)
        EXPECT_NEAR (told[i], 10.0 * (double) (i + 1), 0.2) << "the " << i + 1 << "th value told";
    EXPECT_DOUBLE_EQ (told.back(), 100.0);
}

TEST_F (WindowOnTheBus, a_disabled_update_button_stays_on_the_bus_and_is_told_disabled_and_enabled_again)
{
    // Sets the starting state and discards its events, so that the next send reports only the
    // disabling.
    send (new message::UpdateButtonEnable());

    const auto disabled = send (new message::UpdateButtonDisable());
    EXPECT_TRUE (having (disabled, "ChildrenChanged", "remove").empty()) << "the button left the window";
    const auto off = having (disabled, "StateChanged", "enabled");
    ASSERT_EQ (off.size(), 1u);
    EXPECT_EQ (off[0]->detail1, 0);

    const auto enabled = send (new message::UpdateButtonEnable());
    const auto on = having (enabled, "StateChanged", "enabled");
    ASSERT_EQ (on.size(), 1u);
    EXPECT_EQ (on[0]->detail1, 1);
    // The same path means the same object was told both times, not a replacement.
    EXPECT_EQ (on[0]->path, off[0]->path);
}

TEST_F (WindowOnTheBus, the_help_window_is_told_as_a_new_child_of_the_application_and_a_window_created)
{
    const auto events = send (new message::HelpResponse ("Put the pedal in boot mode."));

    const auto added = having (events, "ChildrenChanged", "add");
    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0]->path, app::atspi::Objects::rootPath);
    // The index counts from zero, with the main window at 0.
    EXPECT_EQ (added[0]->detail1, 1) << "after the main window";
    EXPECT_EQ (added[0]->reference.bus, ":1.7");
    const auto created = having (events, "Create", "");
    ASSERT_EQ (created.size(), 1u);
    // The window's own creation event must come from the very object that the application's event
    // refers to.
    EXPECT_EQ (created[0]->path, added[0]->reference.path);
}
