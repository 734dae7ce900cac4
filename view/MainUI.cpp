#include "view/MainUI.h"

#include "lookandfeel/ov_Palette.h"

namespace view
{
    MainUI::MainUI (controller::ControllerIF* hub)
        : ViewInterface (hub)
        , juce::DocumentWindow ("Firmware Updater", ov_palette::background, juce::DocumentWindow::closeButton, true)
    {
        // The panel makes the program's look and feel the default of every
        // window, this one included.
        updater = std::make_unique<Updater> (controller);

        // Given the keyboard, a window that wants it keeps it, and Tab finds
        // nothing to move on to from a component without siblings: the
        // keyboard goes on to the first button instead.
        setWantsKeyboardFocus (false);

        setResizable (true, false);

        // The window shows the panel but does not own it: updater does.
        setContentNonOwned (updater.get(), false);

        setVisible (true);
        centreWithSize (650, 270);
        setResizeLimits (650, 270, 650, 270);
        setUsingNativeTitleBar (true);
    }

    MainUI::~MainUI()
    {
        helpWindow.reset();
        clearContentComponent();
        updater.reset();
    }

    void MainUI::processMessage (const message::BaseMessage& m)
    {
        if (m.type == message::HelpResponse::code)
        {
            if (auto* response = dynamic_cast<const message::HelpResponse*> (&m))
            {
                // The new window is shown before the old one goes, so there is
                // never more than one.
                auto previous = std::move (helpWindow);
                helpWindow = std::make_unique<HelpWindow> (response->text);
                previous.reset();
            }
            return;
        }

        // Passed on unread, the very same object; the framework's new
        // reference keeps it alive until the panel has handled it.
        updater->post (const_cast<message::BaseMessage*> (&m));
    }

    void MainUI::closeButtonPressed()
    {
        // The Controller ends the application, which destroys this window.
        controller->post (new message::CloseRequest());
    }
} // namespace view
