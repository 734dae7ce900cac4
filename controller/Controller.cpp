#include "controller/Controller.h"

#include "midi/Protocol.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace controller
{
    namespace
    {
        const juce::String unknownVersion { "-1" };
        // Shown by the views while the found pedal cannot take new firmware.
        const juce::String notInBootModeRemark { "Device is not in boot mode" };
    } // namespace

    void Controller::send (message::Listener* target, message::BaseMessage* message)
    {
        // Take ownership first, so that a message for a cleared link is freed.
        juce::Message::Ptr owner (message);

        if (target != nullptr)
            target->post (message);
    }

    void Controller::forward (message::Listener* target, const message::BaseMessage& message)
    {
        // The framework holds a reference to the message being delivered, and
        // the new post takes its own: forwarding passes on the very object.
        send (target, const_cast<message::BaseMessage*> (&message));
    }

    void Controller::start (RunKind kind)
    {
        interactive = kind == RunKind::interactive;
        send (view, new message::UpdateButtonDisable());
        send (model, new message::ProductInfoRequest());
        send (model, new message::SVNNumberRequest());
        send (this, new message::MidiIdRequest());
    }

    void Controller::processMessage (const message::BaseMessage& m)
    {
        using namespace message;

        switch (m.type)
        {
            case HelpRequest::code:
                forward (model, m);
                break;
            case HelpResponse::code:
                forward (view, m);
                break;
            case CloseRequest::code:
                close();
                break;
            case UpdateRequest::code:
                // Two quick clicks post two requests before the button is
                // disabled; a second package stream would rewind the Model
                // under the first one and mix the two in the Downloader.
                if (updateRunning)
                    break;
                updateRunning = true;
                send (downloader, new UpdateRequest());
                send (model, new UpdateRequest());
                send (view, new TextMessage ({}));
                break;
            case ProductInfoResponse::code:
            case TextMessage::code:
            case ProgressUpdate::code:
                forward (view, m);
                break;
            case NextPackageRequest::code:
            case MidiIdRequest::code:
                forward (model, m);
                break;
            case NextPackageResponse::code:
                forward (downloader, m);
                send (view, new UpdateButtonDisable());
                break;
            case MidiIdResponse::code:
                forward (downloader, m);
                break;
            case SVNUpdate::code:
                if (auto* update = dynamic_cast<const SVNUpdate*> (&m))
                    checkVersions (*update);
                break;
            case DeviceNotFound::code:
                if (auto* notFound = dynamic_cast<const DeviceNotFound*> (&m))
                    deviceWasNotFound (*notFound);
                break;
            case DeviceFound::code:
                if (auto* found = dynamic_cast<const DeviceFound*> (&m))
                    deviceWasFound (*found);
                break;
            case EndIfStillNoPedal::code:
                // No verdict: the run's last line says that nothing was
                // updated (endBeforeErase).
                if (! deviceFound)
                {
                    exitCode = -1;
                    send (this, new CloseRequest());
                }
                break;
            case message::UpdateStatus::code:
                if (auto* status = dynamic_cast<const message::UpdateStatus*> (&m))
                    updateStatusChanged (status->status);
                break;
            default:
                break;
        }
    }

    void Controller::deviceWasFound (const message::DeviceFound& found)
    {
        // A pedal started normally answers too, but only one in boot mode
        // accepts new firmware: the views remark on it, and an automatic run
        // waits for one.
        const auto name = found.deviceName;
        const bool inBootMode = midi::protocol::isBootPortName (name);
        send (view, new message::DeviceFound (name, inBootMode ? juce::String() : notInBootModeRemark));
        deviceFound = true;

        if (interactive || updateStarted)
        {
            if (inBootMode)
                send (view, new message::UpdateButtonEnable());
            else
                send (view, new message::UpdateButtonDisable());
            return;
        }

        // Automatic run: start at once on a pedal in boot mode. Only the
        // Downloader is told; the Model's cursor is still at the start.
        if (inBootMode)
        {
            updateStarted = true;
            updateRunning = true;
            send (downloader, new message::UpdateRequest());
        }
    }

    void Controller::deviceWasNotFound (const message::DeviceNotFound& notFound)
    {
        forward (view, notFound);
        send (view, new message::UpdateButtonDisable());

        // An automatic run that found no pedal ends at once (scripts rely on
        // it), unless a port could not be opened: then it waits a while for
        // the program holding it. It ends on the latest search's result only:
        // a message thread busy elsewhere (building the window) may handle
        // this "not found" after the worker has already posted a later
        // search's pedal. The end is posted behind whatever is queued, so
        // that such a pedal is seen first and updated.
        if (! interactive && ! deviceFound && ! notFound.waitingForPort)
            send (this, new message::EndIfStillNoPedal());
    }

    void Controller::checkVersions (const message::SVNUpdate& update)
    {
        const bool fromPedal = update.source == message::SVNUpdate::fromPedal;

        if (fromPedal)
            deviceVersion = update.version;
        else if (update.source == message::SVNUpdate::fromImage)
            firmwareVersion = update.version;
        else
            deviceVersion = firmwareVersion = unknownVersion;

        if (firmwareVersion == unknownVersion)
            return;

        // "-1" from the pedal after an upload is what an erased version field
        // (FF FF FF FF) reads as: the pedal answered, and its version is not
        // the image's. Treating it as "not known yet" would leave the run
        // without an outcome, and an automatic run would never end.
        const bool pedalReportedErasedVersion = fromPedal && update.version == unknownVersion;

        if (deviceVersion == unknownVersion && ! pedalReportedErasedVersion)
            return;

        if (deviceVersion != firmwareVersion)
        {
            send (downloader, new message::SVNNumberRequest());
            return;
        }

        send (this, new message::ProgressUpdate (1.0));
        send (this, new message::UpdateStatus (message::updateSucceeded));
    }

    void Controller::updateStatusChanged (juce::int32 status)
    {
        switch (status)
        {
            case message::updateSucceeded:
                send (view, new message::TextMessage ("Firmware upgrade successful"));
                exitCode = 0;
                break;
            case message::updateFailed:
                send (view, new message::TextMessage ("Firmware upgrade failed. Please try again by closing FW Updater and then rerun"));
                exitCode = -1;
                break;
            case message::pedalDisconnected:
                send (view, new message::TextMessage ("Firmware upgrade failed: the pedal was disconnected. Start it in boot mode and update again"));
                exitCode = -1;
                break;
            case message::pedalsNotToldApart:
                send (view, new message::TextMessage ("Firmware upgrade failed: two pedals answered after the restart and the updater cannot tell which one it updated. Unplug the other pedal and update again"));
                exitCode = -1;
                break;
            case message::erasingOldFirmware:
                send (view, new message::TextMessage ("Erasing old FW"));
                // The worker reports the erase at every step of its wait;
                // the first report follows the erase message.
                if (updateRunning && ! std::exchange (pedalErased, true) && underwayListener != nullptr)
                    underwayListener (true);
                return;
            case message::writingNewFirmware:
                send (view, new message::TextMessage ("Updating to new FW"));
                return;
            default:
                return;
        }

        // The update has its outcome: a new request may start again.
        verdictReached = true;
        updateRunning = false;
        if (std::exchange (pedalErased, false) && underwayListener != nullptr)
            underwayListener (false);

        if (! interactive)
        {
            send (this, new message::CloseRequest());
            return;
        }

        // After a failure the pedal restarts in boot mode: look for it
        // again, so that the owner can retry without a restart.
        if (status != message::updateSucceeded)
            send (this, new message::MidiIdRequest());
    }

    juce::String Controller::interruptUpdate()
    {
        // Whatever ended the run, the pedal is left erased: the run failed,
        // and the owner has to start the pedal in boot mode to update it.
        exitCode = -1;
        updateRunning = false;
        if (std::exchange (pedalErased, false) && underwayListener != nullptr)
            underwayListener (false);
        return "Update interrupted. Start the pedal in boot mode and update it again";
    }

    std::optional<juce::String> Controller::endBeforeErase()
    {
        // An automatic run exists to update: ended before the erase message,
        // the script that started it must not read success. The pedal still
        // has its old firmware.
        if (interactive || verdictReached)
            return std::nullopt;
        exitCode = -1;
        return "No update was made";
    }

    void Controller::close()
    {
        downloader = nullptr;
        view = nullptr;
        model = nullptr;

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
} // namespace controller
