#include "view/Updater.h"

namespace view
{
    namespace
    {
        const juce::String statusPrefix { "Status: " };
    } // namespace

    Updater::Updater (controller::ControllerIF* hub)
        : ViewInterface (hub)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // Creation order is stacking order: a later child lies above an
        // earlier one.
        updateButton = std::make_unique<juce::TextButton> ("update", "click here to update the product");
        // The progress bar ends where the button begins.
        updateButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
        updateButton->addListener (this);
        addAndMakeVisible (*updateButton);

        introLabel = std::make_unique<juce::Label> (juce::String(), "This software updater will update your Firmware");
        addAndMakeVisible (*introLabel);

        progressBar = std::make_unique<UpdateProgressBar>();
        progressBar->setTitle ("Update progress");
        addAndMakeVisible (*progressBar);

        // Attached above the bar, the caption joins this panel as a child and
        // follows the bar's position, width and visibility.
        progressLabel = std::make_unique<juce::Label> (juce::String(), "Update progress:");
        progressLabel->attachToComponent (progressBar.get(), false);

        helpButton = std::make_unique<juce::TextButton> ("Help", "click here to get help");
        helpButton->addListener (this);
        addAndMakeVisible (*helpButton);

        deviceLabel = std::make_unique<juce::Label>();
        deviceLabel->setText ("Device: ", juce::dontSendNotification);
        addAndMakeVisible (*deviceLabel);

        statusLabel = std::make_unique<juce::Label>();
        addAndMakeVisible (*statusLabel);

        // A long device or status line (a remedy with its command) wraps onto
        // its second line at the font's own width rather than being squeezed.
        for (auto* line : { deviceLabel.get(), statusLabel.get() })
            line->setMinimumHorizontalScale (1.0f);
    }

    Updater::~Updater()
    {
        updateButton->removeListener (this);
        helpButton->removeListener (this);

        // The children go before the look and feel that draws them; the caption
        // goes before the bar it is attached to.
        statusLabel.reset();
        deviceLabel.reset();
        helpButton.reset();
        progressLabel.reset();
        progressBar.reset();
        introLabel.reset();
        updateButton.reset();
    }

    void Updater::setAnnouncer (Announce announcer)
    {
        announce = std::move (announcer);
    }

    void Updater::setShownChanged (std::function<void()> changed)
    {
        shownChanged = std::move (changed);
    }

    juce::Rectangle<int> Updater::getUpdateButtonBoundsInWindow() const
    {
        auto* window = updateButton->getTopLevelComponent();
        return window->getLocalArea (updateButton.get(), updateButton->getLocalBounds());
    }

    void Updater::resized()
    {
        const int w = getWidth();

        // The device and status lines hold two lines of text each (the label
        // draws as many as its height has room for), so that a long one
        // wraps rather than losing its end; the introduction gives up the
        // room, and the rows below stay where they were.
        introLabel->setBounds (10, 15, w - 20, 46);
        helpButton->setBounds (w - 104, 2, 94, 30);
        deviceLabel->setBounds (10, introLabel->getBottom(), w - 20, 32);
        statusLabel->setBounds (10, deviceLabel->getBottom(), w - 20, 32);
        updateButton->setBounds (w - 104, statusLabel->getBottom() + 40, 94, 30);
        progressBar->setBounds (10, updateButton->getY(), w - 114, 30);
    }

    bool Updater::keyPressed (const juce::KeyPress& key)
    {
        // The framework's buttons take Return but not Space, which an owner
        // moving with Tab tries first. The key reaches the panel when the
        // focused button has not used it.
        if (! key.isKeyCode (juce::KeyPress::spaceKey))
            return false;

        for (auto* button : { updateButton.get(), helpButton.get() })
            if (button->hasKeyboardFocus (false) && button->isEnabled())
            {
                button->triggerClick();
                return true;
            }

        return false;
    }

    std::unique_ptr<juce::AccessibilityHandler> Updater::createAccessibilityHandler()
    {
        // Layout only: a screen reader meets the lines and buttons as the
        // window's own, not inside a nameless group.
        return createIgnoredAccessibilityHandler (*this);
    }

    void Updater::showLine (juce::Label& line, const juce::String& text)
    {
        // The same line again (a search that finds the same pedal) is not
        // said twice.
        if (line.getText() == text)
            return;

        line.setText (text, juce::dontSendNotification);

        if (auto* handler = line.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

        if (announce)
            announce (text);
        else
            juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
    }

    void Updater::deviceFound (const juce::String& remark)
    {
        // The Controller remarks on a pedal not in boot mode. The remark
        // never covers its report (a failure above all): the search that
        // follows a failed update finds the pedal again within a second, and
        // the owner would never read why the update failed.
        if (remark.isNotEmpty())
        {
            if (status == StatusLine::report)
            {
                pedalRanItsFirmwareSinceReport = true;
                return;
            }
            showLine (*statusLabel, statusPrefix + remark);
            status = StatusLine::remark;
            return;
        }

        // A pedal in boot mode makes the remark wrong at once, but a report
        // only once the owner has restarted the pedal by hand since it
        // showed (the pedal was seen running its firmware in between).
        if (status == StatusLine::remark || (status == StatusLine::report && pedalRanItsFirmwareSinceReport))
        {
            showLine (*statusLabel, statusPrefix);
            status = StatusLine::empty;
            pedalRanItsFirmwareSinceReport = false;
        }
    }

    void Updater::buttonClicked (juce::Button* button)
    {
        if (button == updateButton.get())
        {
            progressBar->setValue (0.0);
            if (shownChanged)
                shownChanged();
            controller->post (new message::UpdateRequest());
        }
        else if (button == helpButton.get())
        {
            controller->post (new message::HelpRequest());
        }
    }

    void Updater::processMessage (const message::BaseMessage& m)
    {
        using namespace message;

        switch (m.type)
        {
            case ProductInfoResponse::code:
                if (auto* info = dynamic_cast<const ProductInfoResponse*> (&m))
                    introLabel->setText (info->text, juce::dontSendNotification);
                break;

            case UpdateButtonEnable::code:
                updateButton->setEnabled (true);
                break;

            case UpdateButtonDisable::code:
            {
                // A focused button that is disabled gives the focus to
                // nothing, and Tab then has nowhere to start from: it moves
                // on to Help.
                const bool hadFocus = updateButton->hasKeyboardFocus (false);
                updateButton->setEnabled (false);
                if (hadFocus)
                    helpButton->grabKeyboardFocus();
                break;
            }

            case TextMessage::code:
                if (auto* text = dynamic_cast<const TextMessage*> (&m))
                {
                    showLine (*statusLabel, statusPrefix + text->text);
                    status = text->text.isEmpty() ? StatusLine::empty : StatusLine::report;
                    pedalRanItsFirmwareSinceReport = false;
                }
                break;

            case ProgressUpdate::code:
                if (auto* update = dynamic_cast<const ProgressUpdate*> (&m))
                    progressBar->setValue (update->progress);
                break;

            case DeviceNotFound::code:
                if (auto* notFound = dynamic_cast<const DeviceNotFound*> (&m))
                    showLine (*deviceLabel, "Device: " + (notFound->reason.isEmpty() ? juce::String ("Not found") : notFound->reason));
                break;

            case DeviceFound::code:
                if (auto* found = dynamic_cast<const DeviceFound*> (&m))
                {
                    showLine (*deviceLabel, "Device: " + found->deviceName);
                    deviceFound (found->remark);
                }
                break;

            default:
                break;
        }

        if (shownChanged)
            shownChanged();
    }
} // namespace view
