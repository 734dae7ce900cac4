#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "message/Listeners.h"
#include "view/HelpWindow.h"
#include "view/Updater.h"

#include <functional>
#include <memory>

namespace view
{
    /** The program's main window and the view the Controller posts to: it
        hosts the updater panel and passes it every message but the help
        text, which opens the help window (a new one replaces the old). Its
        close button posts a CloseRequest, during the update only once the
        owner has confirmed it. Fixed at 650 x 270, centred, native title bar.

        Message thread only.
    */
    class MainUI final : public ViewInterface, public juce::DocumentWindow
    {
    public:
        explicit MainUI (controller::ControllerIF* hub);
        ~MainUI() override;

        void processMessage (const message::BaseMessage& message) override;

        /** The close button, the window manager's close, Alt+F4: a
            CloseRequest, at once; while closing would interrupt the update,
            only once the owner has confirmed it in the close dialog. */
        void closeButtonPressed() override;

        /** Tells the window whether closing now would interrupt the update
            (set by the application). */
        void setCloseInterruptsUpdate (std::function<bool()> check) { closeInterruptsUpdate = std::move (check); }

        /** The update has its outcome: a close dialog still open is
            withdrawn, the close button closes at once again. */
        void withdrawCloseDialog();

        /** Brings the window in front of the others, restored if it was
            minimised: the owner started the program again to find it. */
        void comeForward();

        /** For a screen-reader back end of the program's own (Linux's
            accessibility bus), which the framework's events do not reach:
            shownChanged is called after each change the windows show (the
            panel's lines, progress and button, a help window), and announce
            says each new line in place of the framework's announcement. */
        void setScreenReaderNews (std::function<void()> shownChanged, Updater::Announce announce);

        /** Shows the status text at once, without the queue: the last text,
            once the message loop has ended. */
        void showLastStatus (const juce::String& text);

        /** The close dialog while it is shown, else null; for tests and
            reports of a whole run. */
        const juce::Component* getCloseDialog() const { return closeDialog.getComponent(); }

        /** The panel, read-only: what it shows, for tests and for reports of a
            whole run. */
        const Updater& getUpdater() const { return *updater; }
        /** The latest help window, visible or hidden; null before the first. */
        const HelpWindow* getHelpWindow() const { return helpWindow.get(); }
        /** The tooltip window while the pointer is on a control with a
            tooltip, else null; for tests. */
        const juce::TooltipWindow* getTooltipWindow() const { return tooltips.window.get(); }

    protected:
        juce::ComponentPeer* createNewPeer (int styleFlags, void* nativeWindowToAttachTo) override;
        void moved() override;
        void resized() override;

    private:
        std::unique_ptr<Updater> updater;
        std::unique_ptr<HelpWindow> helpWindow;

        std::function<bool()> closeInterruptsUpdate;
        std::function<void()> shownChanged; // a help window shown
        // Owned by the framework's modal manager while shown, which deletes
        // it when it is dismissed.
        juce::Component::SafePointer<juce::AlertWindow> closeDialog;

        /** Without a tooltip window the framework shows no tooltips; one on
            the desktop serves the panel's buttons. It exists only while the
            pointer is on a control with a tooltip: for as long as it exists,
            it looks for the control under the pointer eight times a second,
            and the framework's desktop asks the window system for the
            pointer ten times a second, which an idle window cannot afford. */
        struct TooltipsOnHover final : juce::MouseListener
        {
            void mouseEnter (const juce::MouseEvent& e) override;
            void mouseExit (const juce::MouseEvent& e) override;
            std::unique_ptr<juce::TooltipWindow> window;
        };
        TooltipsOnHover tooltips;

        JUCE_DECLARE_NON_COPYABLE (MainUI)
    };
} // namespace view
