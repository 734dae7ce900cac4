// What a screen reader and a keyboard meet in the windows: accessible titles,
// roles and values through the framework's accessibility handlers (the same
// objects its Windows and macOS back ends read), the announcements of new
// lines, and keys handed to the window as its peer hands the system's. In
// fwwindowtests, under a private Xvfb.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "lookandfeel/ov_Palette.h"
#include "support/RecordingController.h"
#include "view/MainUI.h"

#include <vector>

using namespace testing_support;
using Role = juce::AccessibilityRole;

namespace
{
    struct Element
    {
        juce::String title;
        Role role;
        juce::String value; // a text value, or the number a ranged value holds

        bool operator== (const Element& other) const { return title == other.title && role == other.role && value == other.value; }
    };

    void PrintTo (const Element& e, std::ostream* os)
    {
        *os << "{\"" << e.title << "\", role " << (int) e.role << ", \"" << e.value << "\"}";
    }

    Element describe (const juce::AccessibilityHandler& handler)
    {
        juce::String value;
        if (auto* v = handler.getValueInterface())
            value = v->getRange().isValid() ? juce::String (v->getCurrentValue(), 2) : v->getCurrentValueAsString();
        return { handler.getTitle(), handler.getRole(), value };
    }

    /** What a screen reader finds in the window, in its reading order. */
    std::vector<Element> readOut (juce::Component& window)
    {
        std::vector<Element> found;
        if (auto* handler = window.getAccessibilityHandler())
            for (auto* child : handler->getChildren())
                found.push_back (describe (*child));
        return found;
    }

    struct WindowForOwners : ::testing::Test
    {
        void send (message::BaseMessage* m)
        {
            window.post (m);
            deliverAll();
        }

        view::Updater& panel() { return dynamic_cast<view::Updater&> (*window.getContentComponent()); }
        juce::Button& updateButton() { return dynamic_cast<juce::Button&> (*panel().getChildComponent (0)); }
        juce::Button& helpButton() { return dynamic_cast<juce::Button&> (*panel().getChildComponent (4)); }

        /** Hands the key to the window as its peer hands the system's: to
            the focused component first, then up through its parents. */
        bool press (juce::Component& topLevel, const juce::KeyPress& key)
        {
            const bool used = topLevel.getPeer()->handleKeyPress (key);
            deliverAll();
            return used;
        }

        /** Focus needs the window to be the focused one on the display. */
        bool focus (juce::Component& c)
        {
            c.getTopLevelComponent()->toFront (true);
            return pumpUntil ([&c] {
                c.grabKeyboardFocus();
                return c.hasKeyboardFocus (true);
            },
                              5000);
        }

        juce::ScopedJuceInitialiser_GUI juce;
        RecordingController controller;
        view::MainUI window { &controller };
    };

    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress space (juce::KeyPress::spaceKey, {}, ' ');
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
} // namespace

TEST_F (WindowForOwners, reads_out_every_line_and_button_with_its_title_role_and_value_in_the_order_of_the_window)
{
    send (new message::ProductInfoResponse ("Halden55 firmware 1.0.8 will be installed"));
    send (new message::DeviceFound ("Halden55 boot"));
    send (new message::TextMessage ("Erasing"));
    send (new message::ProgressUpdate (0.25));

    ASSERT_NE (window.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (describe (*window.getAccessibilityHandler()), (Element { "Firmware Updater", Role::window, {} }));

    const std::vector<Element> expected {
        { "Help", Role::button, {} },
        { "Halden55 firmware 1.0.8 will be installed", Role::label, "Halden55 firmware 1.0.8 will be installed" },
        { "Device: Halden55 boot", Role::label, "Device: Halden55 boot" },
        { "Status: Erasing", Role::label, "Status: Erasing" },
        { "Update progress:", Role::label, "Update progress:" },
        { "Update progress", Role::progressBar, "0.25" },
        { "update", Role::button, {} },
    };
    EXPECT_EQ (readOut (window), expected);

    // The values follow what the window shows.
    send (new message::TextMessage ("Firmware upgrade successful"));
    send (new message::ProgressUpdate (1.0));
    const auto after = readOut (window);
    ASSERT_EQ (after.size(), expected.size());
    EXPECT_EQ (after[3].value, "Status: Firmware upgrade successful");
    EXPECT_EQ (after[5].value, "1.00");

    // The buttons' tooltips are their help texts; a screen reader presses
    // them as a click does.
    EXPECT_EQ (updateButton().getAccessibilityHandler()->getHelp(), "click here to update the product");
    EXPECT_EQ (helpButton().getAccessibilityHandler()->getHelp(), "click here to get help");
    send (new message::UpdateButtonEnable());
    ASSERT_TRUE (updateButton().getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press));
    deliverAll();
    EXPECT_EQ (controller.codes, std::vector<int> { message::UpdateRequest::code });
}

TEST_F (WindowForOwners, announces_a_new_device_or_status_line_once_and_a_repeated_one_not_again)
{
    juce::StringArray said;
    panel().setAnnouncer ([&said] (const juce::String& text) { said.add (text); });

    send (new message::DeviceFound ("Halden55", "Device is not in boot mode"));
    send (new message::DeviceFound ("Halden55", "Device is not in boot mode"));
    send (new message::TextMessage ("Searching for the pedal"));
    send (new message::TextMessage ("Searching for the pedal"));
    send (new message::ProgressUpdate (0.5));
    send (new message::DeviceNotFound());

    EXPECT_EQ (said, juce::StringArray ({ "Device: Halden55", "Status: Device is not in boot mode",
                                          "Status: Searching for the pedal", "Device: Not found" }));
}

TEST_F (WindowForOwners, the_help_window_reads_as_its_title_and_the_whole_help_text)
{
    send (new message::HelpResponse ("\nFirmware Update Procedure.\nHold the footswitch."));
    auto* help = const_cast<view::HelpWindow*> (window.getHelpWindow());
    ASSERT_NE (help, nullptr);
    ASSERT_NE (help->getAccessibilityHandler(), nullptr);

    EXPECT_EQ (describe (*help->getAccessibilityHandler()), (Element { "Firmware Update Help", Role::window, {} }));

    const auto children = help->getAccessibilityHandler()->getChildren();
    ASSERT_EQ (children.size(), 1u);
    EXPECT_EQ (children[0]->getTitle(), "Help text");
    EXPECT_EQ (children[0]->getRole(), Role::staticText); // read-only
    auto* text = children[0]->getTextInterface();
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->getText ({ 0, text->getTotalNumCharacters() }), "\nFirmware Update Procedure.\nHold the footswitch.");
}

TEST_F (WindowForOwners, title_bar_glass_buttons_read_as_buttons_named_for_what_they_do)
{
    // A window that draws its own title bar, as where there is no native one.
    juce::DocumentWindow drawn ("Drawn", ov_palette::background, juce::DocumentWindow::allButtons, true);
    drawn.setVisible (true);
    drawn.centreWithSize (300, 200);

    const std::vector<std::pair<juce::Button*, Element>> cases {
        { drawn.getCloseButton(), { "close", Role::button, {} } },
        { drawn.getMinimiseButton(), { "minimise", Role::button, {} } },
        { drawn.getMaximiseButton(), { "maximise", Role::button, {} } },
    };
    for (const auto& [button, expected] : cases)
    {
        ASSERT_NE (dynamic_cast<ov_LookAndFeel::GlassWindowButton*> (button), nullptr) << expected.title;
        ASSERT_NE (button->getAccessibilityHandler(), nullptr) << expected.title;
        EXPECT_EQ (describe (*button->getAccessibilityHandler()), expected);
    }
}

TEST_F (WindowForOwners, tab_moves_between_help_and_update_and_space_or_return_press_the_focused_button)
{
    send (new message::UpdateButtonEnable());

    // Given the keyboard, as when the system activates it, the window hands
    // it to Help.
    ASSERT_TRUE (focus (window));
    EXPECT_TRUE (helpButton().hasKeyboardFocus (false));

    EXPECT_TRUE (press (window, tab));
    EXPECT_TRUE (updateButton().hasKeyboardFocus (false)) << "Help, then update";
    EXPECT_TRUE (press (window, tab));
    EXPECT_TRUE (helpButton().hasKeyboardFocus (false)) << "back round to Help";
    EXPECT_TRUE (press (window, shiftTab));
    EXPECT_TRUE (updateButton().hasKeyboardFocus (false));

    EXPECT_TRUE (press (window, space));
    EXPECT_EQ (controller.codes, std::vector<int> { message::UpdateRequest::code });
    EXPECT_TRUE (press (window, returnKey));
    EXPECT_EQ (controller.codes, (std::vector<int> { message::UpdateRequest::code, message::UpdateRequest::code }));

    // Disabled while it has the focus, as when the update begins: the focus
    // moves on to Help, and the keys go on working.
    send (new message::UpdateButtonDisable());
    EXPECT_TRUE (helpButton().hasKeyboardFocus (false));
    EXPECT_TRUE (press (window, space));
    EXPECT_EQ (controller.codes, (std::vector<int> { message::UpdateRequest::code, message::UpdateRequest::code, message::HelpRequest::code }));

    // Tab skips the disabled button.
    EXPECT_TRUE (press (window, tab));
    EXPECT_TRUE (helpButton().hasKeyboardFocus (false));
}

TEST_F (WindowForOwners, the_focused_button_is_outlined_in_the_focus_colour)
{
    send (new message::UpdateButtonEnable());
    auto& update = updateButton();
    // The left edge, joined to the progress bar, is straight: its middle
    // pixel lies wholly under the outline.
    const auto edge = [&update] { return update.createComponentSnapshot (update.getLocalBounds()).getPixelAt (0, update.getHeight() / 2); };

    ASSERT_TRUE (focus (helpButton()));
    EXPECT_NE (edge(), ov_palette::focusOutline);

    ASSERT_TRUE (focus (update));
    EXPECT_EQ (edge(), ov_palette::focusOutline);
}

TEST_F (WindowForOwners, escape_closes_the_help_window_as_its_close_button_does)
{
    send (new message::HelpResponse ("\nFirmware Update Procedure."));
    auto* help = const_cast<view::HelpWindow*> (window.getHelpWindow());
    ASSERT_NE (help, nullptr);
    ASSERT_TRUE (focus (*help));

    EXPECT_FALSE (press (*help, juce::KeyPress ('a', {}, 'a'))) << "other keys are not its";
    EXPECT_TRUE (help->isVisible());

    EXPECT_TRUE (press (*help, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (help->isVisible());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (controller.codes.empty());
}
