#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "lookandfeel/ov_LookAndFeel.h"
#include "message/Listeners.h"

#include <memory>

namespace view
{
    /** The panel that fills the main window: the introduction, device and
        status lines, the progress bar with its caption, and the "update" and
        "Help" buttons.

        The main window passes it every message but the help text; the panel
        turns them into texts, the update button's enabled state and the
        progress shown. Its buttons post UpdateRequest and HelpRequest to the
        Controller. The only judgement of its own is the remark that a found
        device is not in boot mode.

        It installs the program's look and feel as the framework's default, so
        that every window is drawn by it.

        Message thread only: construction, layout, clicks, every processMessage
        and the read-only accessors.
    */
    class Updater final : public juce::Component, public juce::Button::Listener, public ViewInterface
    {
    public:
        explicit Updater (controller::ControllerIF* hub);
        ~Updater() override;

        void resized() override;
        void buttonClicked (juce::Button* button) override;
        void processMessage (const message::BaseMessage& message) override;

        /** What the panel shows, for tests and for reports of a whole run. */
        juce::String getIntroText() const { return introLabel->getText(); }
        juce::String getDeviceText() const { return deviceLabel->getText(); }
        juce::String getStatusText() const { return statusLabel->getText(); }
        double getProgress() const { return progress; }
        bool isUpdateButtonEnabled() const { return updateButton->isEnabled(); }

        /** The update button's bounds in its window's coordinates (those of
            the top-level component, whose origin the window system's own
            window shares), for a click from outside the program. */
        juce::Rectangle<int> getUpdateButtonBoundsInWindow() const;

    private:
        // Read by the progress bar through a reference, on the message thread.
        double progress = 0.0;

        std::unique_ptr<juce::TextButton> updateButton;
        std::unique_ptr<juce::ProgressBar> progressBar;
        std::unique_ptr<juce::Label> progressLabel;
        std::unique_ptr<juce::TextButton> helpButton;
        std::unique_ptr<juce::Label> introLabel;
        std::unique_ptr<juce::Label> statusLabel;
        std::unique_ptr<juce::Label> deviceLabel;

        ov_LookAndFeel lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE (Updater)
    };
} // namespace view
