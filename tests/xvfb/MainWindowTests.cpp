// The main window on the desktop: its frame and close button, the messages
// it passes to the panel, the help window it opens, tooltips and its repaint
// pace. In fwwindowtests, under a private Xvfb.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/Platform.h"
#include "support/RecordingController.h"
#include "view/MainUI.h"

#include <algorithm>
#include <vector>

using namespace testing_support;

namespace
{
    /** Every help window on the desktop, shown or hidden. */
    std::vector<view::HelpWindow*> helpWindowsOnDesktop()
    {
        std::vector<view::HelpWindow*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<view::HelpWindow*> (desktop.getComponent (i)))
                found.push_back (w);

        return found;
    }

    juce::Point<int> screenCentre()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    }

    bool hasOnlyACloseButton (const juce::DocumentWindow& window)
    {
        const int flags = window.getDesktopWindowStyleFlags();
        return (flags & juce::ComponentPeer::windowHasCloseButton) != 0
               && (flags & juce::ComponentPeer::windowHasMinimiseButton) == 0
               && (flags & juce::ComponentPeer::windowHasMaximiseButton) == 0;
    }

    /** The main window, talking to a recording Controller, on a real display. */
    struct MainWindow : ::testing::Test
    {
        void send (message::BaseMessage* m)
        {
            window.post (m);
            deliverAll();
        }

        /** The panel as the window holds it, for posting to it directly. */
        view::Updater& panel() { return dynamic_cast<view::Updater&> (*window.getContentComponent()); }

        juce::ScopedJuceInitialiser_GUI juce;
        RecordingController controller;
        view::MainUI window { &controller };
    };
} // namespace

TEST_F (MainWindow, opens_visible_centred_at_650_by_270_with_a_native_title_bar_and_only_a_close_button)
{
    EXPECT_EQ (window.getName(), "Firmware Updater");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (window.getBounds().getCentre(), screenCentre());
    EXPECT_EQ (window.getWidth(), 650);
    EXPECT_EQ (window.getHeight(), 270);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (hasOnlyACloseButton (window));
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff0e222c));

    // The panel fills the window.
    EXPECT_EQ (window.getContentComponent(), &window.getUpdater());
    EXPECT_EQ (window.getUpdater().getBounds(), window.getLocalBounds());
    EXPECT_EQ (window.getHelpWindow(), nullptr);
    EXPECT_TRUE (helpWindowsOnDesktop().empty());

    // Drawn by the program's look and feel, which the panel installed.
    EXPECT_NE (dynamic_cast<ov_LookAndFeel*> (&window.getLookAndFeel()), nullptr);
}

TEST_F (MainWindow, is_made_without_a_resizable_frame_so_that_nothing_but_the_program_sizes_it)
{
    // The framework's resize limits would count the native frame in and
    // shrink the content by it; the window system is told the content's
    // size instead (under a window manager: tests/process).
    EXPECT_FALSE (window.isResizable());
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
    EXPECT_EQ (window.getWidth(), 650);
    EXPECT_EQ (window.getHeight(), 270);
}

TEST_F (MainWindow, close_button_posts_exactly_one_close_request_per_click_and_the_window_stays)
{
    window.closeButtonPressed();
    deliverAll();
    EXPECT_EQ (controller.codes, std::vector<int> { message::CloseRequest::code });

    window.closeButtonPressed();
    deliverAll();
    EXPECT_EQ (controller.codes, (std::vector<int> { message::CloseRequest::code, message::CloseRequest::code }));

    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
}

TEST_F (MainWindow, passes_every_other_message_on_to_the_panel)
{
    send (new message::ProductInfoResponse ("Pellucor firmware 2.1 will be installed"));
    send (new message::UpdateButtonDisable());
    send (new message::DeviceFound ("Pellucor", "Device is not in boot mode"));
    send (new message::ProgressUpdate (0.75));

    const auto& p = window.getUpdater();
    EXPECT_EQ (p.getIntroText(), "Pellucor firmware 2.1 will be installed");
    EXPECT_FALSE (p.isUpdateButtonEnabled());
    EXPECT_EQ (p.getDeviceText(), "Device: Pellucor");
    EXPECT_EQ (p.getStatusText(), "Status: Device is not in boot mode");
    EXPECT_EQ (p.getProgress(), 0.75);

    // The bar shows the panel's value (read through its accessibility
    // interface, which needs the window on the desktop).
    auto* bar = dynamic_cast<juce::ProgressBar*> (panel().getChildComponent (2));
    ASSERT_NE (bar, nullptr);
    ASSERT_NE (bar->getAccessibilityHandler(), nullptr);
    EXPECT_EQ (bar->getAccessibilityHandler()->getValueInterface()->getCurrentValue(), 0.75);

    send (new message::TextMessage ("Firmware upgrade successful"));
    send (new message::UpdateButtonEnable());
    send (new message::DeviceNotFound());
    EXPECT_EQ (p.getStatusText(), "Status: Firmware upgrade successful");
    EXPECT_TRUE (p.isUpdateButtonEnabled());
    EXPECT_EQ (p.getDeviceText(), "Device: Not found");

    // Codes the panel does not handle reach it and are ignored there.
    send (new message::CloseRequest());
    send (new message::UpdateStatus (1));
    EXPECT_EQ (p.getStatusText(), "Status: Firmware upgrade successful");
    EXPECT_TRUE (controller.codes.empty());
    EXPECT_TRUE (helpWindowsOnDesktop().empty());
}

TEST_F (MainWindow, a_passed_on_message_reaches_the_panel_after_what_was_already_queued)
{
    window.post (new message::ProgressUpdate (0.5));
    panel().post (new message::ProgressUpdate (0.25));
    deliverAll();

    EXPECT_EQ (window.getUpdater().getProgress(), 0.5);
}

TEST_F (MainWindow, a_second_help_text_replaces_the_first_window_with_a_new_one)
{
    send (new message::HelpResponse ("\nfirst"));
    juce::Component::SafePointer<view::HelpWindow> first (const_cast<view::HelpWindow*> (window.getHelpWindow()));
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->isVisible());

    send (new message::HelpResponse ("\nsecond"));

    EXPECT_EQ (first, nullptr);
    const auto windows = helpWindowsOnDesktop();
    ASSERT_EQ (windows.size(), 1u);
    EXPECT_EQ (windows[0], window.getHelpWindow());
    EXPECT_TRUE (windows[0]->isVisible());
    EXPECT_EQ (windows[0]->getContent().getEditor().getText(), "\nsecond");
    EXPECT_TRUE (controller.codes.empty());
}

TEST_F (MainWindow, a_closed_help_window_is_only_hidden_and_the_next_help_text_opens_a_fresh_centred_one)
{
    send (new message::HelpResponse ("help"));
    auto* first = const_cast<view::HelpWindow*> (window.getHelpWindow());
    ASSERT_NE (first, nullptr);
    juce::Component::SafePointer<view::HelpWindow> firstAlive (first);

    first->setTopLeftPosition (10, 10);
    first->closeButtonPressed();

    EXPECT_NE (firstAlive, nullptr);
    EXPECT_FALSE (first->isVisible());
    EXPECT_EQ (window.getHelpWindow(), first);
    EXPECT_TRUE (window.isVisible());

    send (new message::HelpResponse ("help"));

    EXPECT_EQ (firstAlive, nullptr);
    auto* fresh = window.getHelpWindow();
    ASSERT_NE (fresh, nullptr);
    EXPECT_TRUE (fresh->isVisible());
    EXPECT_EQ (fresh->getBounds().getCentre(), screenCentre());
    EXPECT_EQ (fresh->getWidth(), 550);
    EXPECT_EQ (fresh->getHeight(), 400);
    EXPECT_EQ (helpWindowsOnDesktop().size(), 1u);
}

TEST_F (MainWindow, update_button_shows_its_tooltip_when_the_mouse_rests_on_it)
{
    auto* update = dynamic_cast<juce::TextButton*> (panel().getChildComponent (0));
    ASSERT_NE (update, nullptr);

    // Tooltips show only while the program is the active application; without
    // a window manager nobody else gives the window the focus.
    window.toFront (true);
    update->grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 5000));

    // The framework's own tooltip timing, once: about a second of real time.
    // The pointer is put on the button, and its arrival handed to the window
    // as the platform reports it: the test's X server does not always send
    // the motion of a warped pointer to a window mapped a moment before (seen
    // under load, the pointer unnoticed for 5 s). Then it rests.
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = update->getScreenBounds().getCentre().toFloat();
    mouse.setScreenPosition (centre);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (pumpUntil ([&] {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (centre), {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
        return mouse.getComponentUnderMouse() == update;
    },
                            5000));

    const auto tooltipShown = [] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)); tip != nullptr && tip->isVisible())
                return true;
        return false;
    };

    EXPECT_TRUE (pumpUntil (tooltipShown, 5000));
}

TEST_F (MainWindow, keeps_a_tooltip_window_only_while_the_pointer_is_on_a_control_with_a_tooltip)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    // The pointer's arrival handed to the window as the platform reports it
    // (see the test above), until the framework has it on the component.
    const auto pointTo = [&] (juce::Point<int> screen, juce::Component* under) {
        const auto at = screen.toFloat();
        mouse.setScreenPosition (at);
        return pumpUntil ([&] {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (at), {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
            return mouse.getComponentUnderMouse() == under;
        },
                          5000);
    };

    auto& update = *panel().getChildComponent (0);
    auto& help = *panel().getChildComponent (4);
    const auto between = panel().localPointToGlobal (juce::Point<int> (300, 135)); // below the status line, above the bar

    EXPECT_EQ (window.getTooltipWindow(), nullptr);

    ASSERT_TRUE (pointTo (update.getScreenBounds().getCentre(), &update));
    EXPECT_NE (window.getTooltipWindow(), nullptr) << "on the update button";

    ASSERT_TRUE (pointTo (between, &panel()));
    EXPECT_EQ (window.getTooltipWindow(), nullptr) << "on the panel between the lines";

    ASSERT_TRUE (pointTo (help.getScreenBounds().getCentre(), &help));
    EXPECT_NE (window.getTooltipWindow(), nullptr) << "on the help button";

    ASSERT_TRUE (pointTo (window.getScreenBounds().getBottomRight() + juce::Point<int> (20, 20), nullptr));
    EXPECT_EQ (window.getTooltipWindow(), nullptr) << "outside the window";
}

TEST_F (MainWindow, wraps_the_longest_device_line_onto_a_second_line_inside_the_window_rather_than_cutting_it)
{
    // The longest line the window shows: a Linux user who may not use the
    // ALSA sequencer.
    send (new message::DeviceNotFound ("No MIDI system: this session may not use MIDI (/dev/snd/seq); start the updater at the computer's own desktop, or ask its administrator for access"));
    auto* line = dynamic_cast<juce::Label*> (panel().getChildComponent (5));
    ASSERT_NE (line, nullptr);
    ASSERT_TRUE (line->getText().endsWith ("ask its administrator for access"));

    // Whole, at full width, it takes more than one line and no more than two.
    const auto textArea = line->getBorderSize().subtractedFrom (line->getLocalBounds());
    const auto textWidth = line->getFont().getStringWidthFloat (line->getText());
    EXPECT_GT (textWidth, (float) textArea.getWidth());
    EXPECT_LT (textWidth, 2.0f * (float) textArea.getWidth() * 0.9f);

    // Drawn: two bands of text, one above the other, inside the line.
    const auto image = line->createComponentSnapshot (line->getLocalBounds());
    std::vector<int> inkRows;
    int rightmost = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
            {
                if (inkRows.empty() || inkRows.back() != y)
                    inkRows.push_back (y);
                rightmost = std::max (rightmost, x);
            }

    int bands = inkRows.empty() ? 0 : 1;
    for (size_t i = 1; i < inkRows.size(); ++i)
        bands += inkRows[i] > inkRows[i - 1] + 1 ? 1 : 0;
    EXPECT_EQ (bands, 2);
    EXPECT_LT (rightmost, textArea.getRight());
    EXPECT_GT (rightmost, textArea.getRight() - 120) << "drawn at the font's own width, not squeezed";
}

TEST (MainWindowRepaints, a_window_made_after_pacing_paints_about_15_times_a_second_not_at_the_displays_100_hz)
{
    juce::ScopedJuceInitialiser_GUI juce; // its end drops the framework's displays, and the pacing with them
    app::paceWindowRepaints();
    RecordingController controller;
    view::MainUI window { &controller };
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // The framework paints pending repaints on each of these ticks.
    struct Ticks final : juce::ComponentPeer::VBlankListener
    {
        void onVBlank() override { at.push_back (juce::Time::getMillisecondCounterHiRes()); }
        std::vector<double> at;
    } ticks;
    peer->addVBlankListener (&ticks);
    const bool ticked = pumpUntil ([&] { return ticks.at.size() >= 10; },
                                   5000);
    peer->removeVBlankListener (&ticks);
    ASSERT_TRUE (ticked);

    // The ticks are due a period apart from when the framework's timer thread
    // sends them; a busy message thread shifts single ones, not their median.
    std::vector<double> gaps;
    for (size_t i = 1; i < ticks.at.size(); ++i)
        gaps.push_back (ticks.at[i] - ticks.at[i - 1]);
    std::nth_element (gaps.begin(), gaps.begin() + (long) gaps.size() / 2, gaps.end());
    const auto median = gaps[gaps.size() / 2];
    EXPECT_GT (median, 50.0) << "67 ms apart at 15 Hz; 10 ms at Xvfb's 100 Hz";
    EXPECT_LT (median, 100.0);
}
