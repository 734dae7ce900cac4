// The help window on the desktop: its size, title bar and close button, and
// its text at every size. In fwwindowtests, under a private Xvfb.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "view/HelpWindow.h"

namespace
{
    // The fixture shares its name with the class under test, so the tests write view::HelpWindow
    // when they mean the class. GoogleTest builds a new fixture for each test, so a resized or
    // hidden window doesn't carry over to the next.
    struct HelpWindow : ::testing::Test
    {
        // Declared before the window because members are built in order and destroyed in reverse:
        // the framework must be up before the window is made and must outlive it.
        juce::ScopedJuceInitialiser_GUI juce;
        view::HelpWindow window { "\nFirmware Update Procedure.\n" };
    };
} // namespace

TEST_F (HelpWindow, opens_visible_centred_at_550_by_400_with_its_title_and_only_a_close_button)
{
    EXPECT_EQ (window.getName(), "Firmware Update Help");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (window.getWidth(), 550);
    EXPECT_EQ (window.getHeight(), 400);
    EXPECT_EQ (window.getBounds().getCentre(),
               juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff0e222c));

    const int flags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & (juce::ComponentPeer::windowHasMinimiseButton | juce::ComponentPeer::windowHasMaximiseButton), 0);

    EXPECT_EQ (window.getContentComponent(), &window.getContent());
    EXPECT_EQ (window.getContent().getEditor().getText(), "\nFirmware Update Procedure.\n");
    // The fixture makes no main window, so the program's look and feel has to be in place with the
    // help window alone.
    EXPECT_NE (dynamic_cast<ov_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (HelpWindow, resizes_freely_and_the_text_fills_it_at_every_size)
{
    for (const auto size : { juce::Point<int> (300, 200), juce::Point<int> (1000, 800), juce::Point<int> (550, 400) })
    {
        // Goes through the window's constrainer, as plain setBounds would not, so a size limit
        // would show as a wrong width or height below.
        window.setBoundsConstrained (window.getBounds().withSize (size.x, size.y));
        EXPECT_EQ (window.getWidth(), size.x);
        EXPECT_EQ (window.getHeight(), size.y);
        // A component's bounds are relative to its parent, so equality with the local bounds also
        // proves a position of 0, 0 with no border around the content.
        EXPECT_EQ (window.getContent().getBounds(), window.getLocalBounds()) << size.toString();
        EXPECT_EQ (window.getContent().getEditor().getBounds(), window.getLocalBounds()) << size.toString();
    }
}

TEST_F (HelpWindow, close_button_only_hides_the_window)
{
    window.closeButtonPressed();

    EXPECT_FALSE (window.isVisible());
    // Hiding must leave the native window and its text in place; deleting it is left to the owner.
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (window.getContent().getEditor().getText(), "\nFirmware Update Procedure.\n");
}
