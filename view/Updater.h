#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "lookandfeel/ov_LookAndFeel.h"
#include "message/Listeners.h"
#include "view/UpdateProgressBar.h"

#include <functional>
#include <memory>

namespace view
{
    /** The panel that fills the main window: the introduction, device and
        status lines, the progress bar with its caption, and the "update" and
        "Help" buttons, which post UpdateRequest and HelpRequest. It turns the
        Controller's messages into texts, the button's state and the progress,
        and installs the program's look and feel as the framework's default.

        Its one rule of its own: the Controller's remark on a device not in
        boot mode goes once a device comes without one, and never covers a
        failure, which stays until the next update or until the pedal is
        back in boot mode. Tab moves between Help and update, Space presses
        the focused button as Return does, every child has an accessible
        title and role, and a new device or status line is announced.

        Message thread only.
    */
    class Updater final : public juce::Component, public juce::Button::Listener, public ViewInterface
    {
    public:
        /** Says a text to the owner through the screen reader, unasked. */
        using Announce = std::function<void (const juce::String&)>;

        explicit Updater (controller::ControllerIF* hub);
        ~Updater() override;

        /** Replaces where announcements go (tests record them). An empty
            function restores the framework's, which speaks on Windows and
            macOS and does nothing elsewhere. Message thread. */
        void setAnnouncer (Announce announcer);

        /** Called after the panel has shown something new (a line, the
            progress, the update button's state), for a screen-reader back end
            of the program's own, which reads the panel again: the framework's
            accessibility events reach none on Linux. Message thread. */
        void setShownChanged (std::function<void()> changed);

        void resized() override;
        bool keyPressed (const juce::KeyPress& key) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        void buttonClicked (juce::Button* button) override;
        void processMessage (const message::BaseMessage& message) override;

        /** What the panel shows, for tests and for reports of a whole run. */
        juce::String getIntroText() const { return introLabel->getText(); }
        juce::String getDeviceText() const { return deviceLabel->getText(); }
        juce::String getStatusText() const { return statusLabel->getText(); }
        double getProgress() const { return progressBar->getValue(); }
        bool isUpdateButtonEnabled() const { return updateButton->isEnabled(); }

        /** The update button's bounds in its window's coordinates (those of
            the top-level component, whose origin the window system's own
            window shares), for a click from outside the program. */
        juce::Rectangle<int> getUpdateButtonBoundsInWindow() const;

    private:
        /** Shows a new device or status line; a change is announced. */
        void showLine (juce::Label& line, const juce::String& text);

        /** The status line's part in a device report: the Controller's
            remark, shown, and taken back by a device without one. */
        void deviceFound (const juce::String& remark);

        /** Whose text the status line shows. */
        enum class StatusLine
        {
            empty,
            remark, // the Controller's remark on the device found
            report  // the Controller's: a phase or an outcome of the update
        };
        StatusLine status = StatusLine::empty; // message thread only
        // The pedal was found running its firmware while the report showed.
        bool pedalRanItsFirmwareSinceReport = false;

        Announce announce;                  // message thread only; empty: the framework's
        std::function<void()> shownChanged; // message thread only

        std::unique_ptr<juce::TextButton> updateButton;
        std::unique_ptr<UpdateProgressBar> progressBar;
        std::unique_ptr<juce::Label> progressLabel;
        std::unique_ptr<juce::TextButton> helpButton;
        std::unique_ptr<juce::Label> introLabel;
        std::unique_ptr<juce::Label> statusLabel;
        std::unique_ptr<juce::Label> deviceLabel;

        ov_LookAndFeel lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE (Updater)
    };
} // namespace view
