#include "view/HelpWindow.h"

#include "lookandfeel/ov_Palette.h"

namespace view
{
    HelpWindow::HelpWindow (const juce::String& text)
        : juce::DocumentWindow (juce::String(), ov_palette::background, juce::DocumentWindow::closeButton, true)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        content = std::make_unique<HelpContent> (text);

        setResizable (true, false);
        setUsingNativeTitleBar (true);

        setContentNonOwned (content.get(), false);

        centreWithSize (550, 400);
        setName ("Firmware Update Help");
        setTitle (getName()); // for screen readers
        setVisible (true);
    }

    HelpWindow::~HelpWindow()
    {
        clearContentComponent();
        content.reset();
    }

    void HelpWindow::closeButtonPressed()
    {
        // Only hidden: the main window keeps it until the next help text.
        setVisible (false);
    }

    bool HelpWindow::keyPressed (const juce::KeyPress& key)
    {
        // The read-only text leaves every key but copy and select-all to
        // its window.
        if (! key.isKeyCode (juce::KeyPress::escapeKey))
            return false;

        closeButtonPressed();
        return true;
    }
} // namespace view
