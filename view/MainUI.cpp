#include "view/MainUI.h"

#include "lookandfeel/ov_Palette.h"
#include "view/WindowSize.h"

namespace view
{
    namespace
    {
        enum CloseChoice
        {
            keepUpdating = 0, // also Escape, Return and a dismissal
            closeAnyway = 1
        };

        // The close dialog's texts.
        const juce::String closeQuestion { "The update is still running" };
        const juce::String closeWarning { "Closing now leaves the pedal without working firmware until it is updated again." };
        const juce::String keepUpdatingText { "Keep updating" };
        const juce::String closeAnywayText { "Close anyway" };

        bool hasTooltip (juce::Component* c)
        {
            auto* client = dynamic_cast<juce::TooltipClient*> (c);
            return client != nullptr && client->getTooltip().isNotEmpty();
        }
    } // namespace

    void MainUI::TooltipsOnHover::mouseEnter (const juce::MouseEvent& e)
    {
        // The framework's window finds the control under the pointer itself
        // and shows its tip after its own delay, as it would have done had
        // it been there all along.
        if (window == nullptr && hasTooltip (e.eventComponent))
            window = std::make_unique<juce::TooltipWindow>();
    }

    void MainUI::TooltipsOnHover::mouseExit (const juce::MouseEvent& e)
    {
        // Its tip goes with it: the pointer has left the control.
        if (hasTooltip (e.eventComponent))
            window.reset();
    }

    MainUI::MainUI (controller::ControllerIF* hub)
        : ViewInterface (hub)
        , juce::DocumentWindow ("Firmware Updater", ov_palette::background, juce::DocumentWindow::closeButton, false)
    {
        // The panel makes the program's look and feel the default of every
        // window, this one included.
        updater = std::make_unique<Updater> (controller);

        // Given the keyboard, a window that wants it keeps it, and Tab finds
        // nothing to move on to from a component without siblings: the
        // keyboard goes on to the first button instead.
        setWantsKeyboardFocus (false);

        // Not resizable: the framework's resize limits would hold the
        // window with its frame, and shrink the content by the frame's size.
        setResizable (false, false);

        // Every control of the panel, nested ones too, tells the tooltips
        // where the pointer goes.
        updater->addMouseListener (&tooltips, true);

        setContentNonOwned (updater.get(), false);

        // Set before the window is on the desktop: on a window already there
        // a new title bar makes the framework build the window anew.
        setUsingNativeTitleBar (true);
        centreWithSize (650, 270);

        // The first text measured makes the framework read the system's font
        // list (on Linux every font file, tens of milliseconds). Done before
        // the window is shown, the window never stands empty for that time.
        juce::Font().getTypefacePtr();

        // Shown before it goes on the desktop, so that the framework maps the
        // window at once: a window mapped only afterwards is at times not
        // sent the pointer's motion under Xvfb.
        setVisible (true);
        addToDesktop();
    }

    juce::ComponentPeer* MainUI::createNewPeer (int styleFlags, void* nativeWindowToAttachTo)
    {
        // The window exists and is not yet mapped: placed now, the
        // framework's own placing that follows changes nothing, and the
        // window manager sees the size hints from the first frame.
        auto* peer = DocumentWindow::createNewPeer (styleFlags, nativeWindowToAttachTo);
        peer->updateBounds();
        holdWindowSize (*peer);
        return peer;
    }

    void MainUI::moved()
    {
        DocumentWindow::moved();
        // The framework writes the hints anew, without limits, whenever it
        // places the window.
        if (auto* peer = getPeer())
            holdWindowSize (*peer);
    }

    void MainUI::resized()
    {
        DocumentWindow::resized();
        if (auto* peer = getPeer())
            holdWindowSize (*peer);
    }

    MainUI::~MainUI()
    {
        withdrawCloseDialog();
        helpWindow.reset();
        clearContentComponent();
        updater->removeMouseListener (&tooltips);
        updater.reset();
        tooltips.window.reset();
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
                if (shownChanged)
                    shownChanged();
            }
            return;
        }

        // Passed on unread, the very same object; the framework's new
        // reference keeps it alive until the panel has handled it.
        updater->post (const_cast<message::BaseMessage*> (&m));
    }

    void MainUI::closeButtonPressed()
    {
        if (closeDialog != nullptr)
        {
            closeDialog->toFront (true);
            return;
        }

        // Before the erase message and after the outcome nothing is lost by
        // closing. The Controller ends the application, which destroys this
        // window.
        if (closeInterruptsUpdate == nullptr || ! closeInterruptsUpdate())
        {
            controller->post (new message::CloseRequest());
            return;
        }

        // Drawn by the program's look and feel, the framework's default.
        auto* dialog = new juce::AlertWindow (closeQuestion, closeWarning, juce::MessageBoxIconType::WarningIcon, this);
        dialog->addButton (keepUpdatingText, keepUpdating, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        dialog->addButton (closeAnywayText, closeAnyway);
        dialog->setTitle (closeQuestion);
        dialog->setDescription (closeWarning);
        juce::TextButton* keepButton = nullptr;
        for (auto* child : dialog->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                button->setTitle (button->getButtonText());
                if (button->getButtonText() == keepUpdatingText)
                    keepButton = button;
            }

        closeDialog = dialog;
        dialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create ([window = juce::Component::SafePointer<MainUI> (this), dialog] (int choice) {
                                     if (window == nullptr)
                                         return;
                                     if (window->closeDialog == dialog)
                                         window->closeDialog = nullptr;
                                     if (choice == closeAnyway)
                                         window->controller->post (new message::CloseRequest());
                                 }),
                                 true);

        // The default answer has the keyboard: Return keeps updating too.
        if (keepButton != nullptr)
            keepButton->grabKeyboardFocus();
    }

    void MainUI::withdrawCloseDialog()
    {
        // Deleting the dialog dismisses it as "keep updating".
        if (auto* dialog = closeDialog.getComponent())
        {
            closeDialog = nullptr;
            delete dialog;
        }
    }

    void MainUI::comeForward()
    {
        if (isMinimised())
            setMinimised (false);
        toFront (true);

        // The question the owner has not answered stays in front of the window.
        if (closeDialog != nullptr)
            closeDialog->toFront (true);
    }

    void MainUI::setScreenReaderNews (std::function<void()> changed, Updater::Announce announce)
    {
        shownChanged = changed;
        updater->setShownChanged (std::move (changed));
        updater->setAnnouncer (std::move (announce));
    }

    void MainUI::showLastStatus (const juce::String& text)
    {
        updater->processMessage (message::TextMessage (text));
    }
} // namespace view
