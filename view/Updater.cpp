#include "view/Updater.h"

#include "midi/Protocol.h"

namespace view
{
    Updater::Updater (controller::ControllerIF* hub) : ViewInterface (hub)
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

        progressBar = std::make_unique<juce::ProgressBar> (progress);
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

    juce::Rectangle<int> Updater::getUpdateButtonBoundsInWindow() const
    {
        auto* window = updateButton->getTopLevelComponent();
        return window->getLocalArea (updateButton.get(), updateButton->getLocalBounds());
    }

    void Updater::resized()
    {
        const int w = getWidth();

        introLabel->setBounds (10, 15, w - 20, 50);
        helpButton->setBounds (w - 104, 2, 94, 30);
        deviceLabel->setBounds (10, introLabel->getBottom(), w - 20, 30);
        statusLabel->setBounds (10, deviceLabel->getBottom(), w - 20, 30);
        updateButton->setBounds (w - 104, statusLabel->getBottom() + 40, 94, 30);
        progressBar->setBounds (10, updateButton->getY(), w - 114, 30);
    }

    void Updater::buttonClicked (juce::Button* button)
    {
        if (button == updateButton.get())
        {
            // The bar shows the reset at its next refresh.
            progress = 0.0;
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
                updateButton->setEnabled (false);
                break;

            case TextMessage::code:
                if (auto* text = dynamic_cast<const TextMessage*> (&m))
                    statusLabel->setText ("Status: " + text->text, juce::dontSendNotification);
                break;

            case ProgressUpdate::code:
                if (auto* update = dynamic_cast<const ProgressUpdate*> (&m))
                {
                    progress = update->progress;
                    progressBar->repaint();
                }
                break;

            case DeviceNotFound::code:
                if (auto* notFound = dynamic_cast<const DeviceNotFound*> (&m))
                    deviceLabel->setText ("Device: " + (notFound->reason.isEmpty() ? juce::String ("Not found") : notFound->reason),
                                          juce::dontSendNotification);
                break;

            case DeviceFound::code:
                if (auto* found = dynamic_cast<const DeviceFound*> (&m))
                {
                    deviceLabel->setText ("Device: " + found->deviceName, juce::dontSendNotification);

                    // A pedal started normally answers too, but only one in
                    // boot mode accepts new firmware.
                    if (! midi::protocol::isBootPortName (found->deviceName))
                        statusLabel->setText ("Status: Device is not in boot mode", juce::dontSendNotification);
                }
                break;

            default:
                break;
        }
    }
} // namespace view
