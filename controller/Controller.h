#pragma once

#include "message/Listeners.h"

#include <functional>
#include <optional>

namespace controller
{
    /** What started the run: the owner (the window's update button), or a
        script (--autoupdate: the update starts by itself on a pedal in boot
        mode, and the run ends with its outcome). */
    enum class RunKind
    {
        automatic,
        interactive
    };

    /** The hub of the updater: every component sends its messages here, and
        the Controller forwards them, answers them or acts on them by type
        code. It keeps the little state an update needs (interactive or
        automatic run, device found, the two version texts, the exit code) and
        ends the application on a close request.

        Message thread only: construction, the setters, start, every
        processMessage and getExitCode. It needs no lock.
    */
    class Controller final : public ControllerIF
    {
    public:
        Controller() = default;

        void setModel (model::ModelInterface* m) { model = m; }
        void setView (view::ViewInterface* v) { view = v; }
        void setDownloader (downloader::DownloaderInterface* d) { downloader = d; }

        /** Stores the run's kind and posts the start-up requests. */
        void start (RunKind kind);

        void processMessage (const message::BaseMessage& message) override;

        virtual juce::int32 getExitCode() const { return exitCode; }

        /** Told when the worker reports the erase of the pedal's firmware
            (true) and when that update has its outcome (false): in between
            the application keeps the computer awake. */
        void setUpdateUnderwayListener (std::function<void (bool underway)> listener) { underwayListener = std::move (listener); }

        /** True from the erase message until the update's outcome, when
            ending the run leaves the pedal without working firmware.
            eraseSent: the Downloader's word that the erase message is on its
            way, which its report to the Controller may not have followed yet. */
        bool isUpdateUnderway (bool eraseSent) const { return updateRunning && (pedalErased || eraseSent); }

        /** The run ends, by whatever route, while the update is underway:
            records the failure (exit code -1) and returns the text the view
            shows last. Called once the message loop has ended, when the
            view can no longer be posted to. */
        juce::String interruptUpdate();

        /** The run ends before the erase message went out: an automatic run
            that had no outcome yet (a signal, a console event, the window
            closed, a pedal never found in boot mode) updated nothing and
            failed; it records exit code -1 and returns the text the view
            shows last. Nothing for an interactive run, or one that already
            has its verdict. Called once the message loop has ended. */
        std::optional<juce::String> endBeforeErase();

    private:
        void deviceWasFound (const message::DeviceFound& found);
        void deviceWasNotFound (const message::DeviceNotFound& notFound);
        void checkVersions (const message::SVNUpdate& update);
        void updateStatusChanged (juce::int32 status);
        void close();

        /** Posts to a link unless it has been cleared by a close request;
            a message that is not posted is released at once. */
        static void send (message::Listener* target, message::BaseMessage* message);
        static void forward (message::Listener* target, const message::BaseMessage& message);

        view::ViewInterface* view = nullptr;
        model::ModelInterface* model = nullptr;
        downloader::DownloaderInterface* downloader = nullptr;
        juce::String deviceVersion { "-1" };
        juce::String firmwareVersion { "-1" };
        bool interactive = true;
        bool updateStarted = false;
        // From an accepted update request to the update's outcome.
        bool updateRunning = false;
        // From the worker's first erase report to the update's outcome.
        bool pedalErased = false;
        std::function<void (bool)> underwayListener;
        juce::int32 exitCode = 0;
        // The run has its verdict: an update's outcome, or no pedal at all.
        bool verdictReached = false;
        bool deviceFound = false;
    };
} // namespace controller
