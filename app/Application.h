#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/AccessibilityBus.h"
#include "app/CommandLine.h"
#include "app/Platform.h"
#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/Midi.h"
#include "midi/TracingMidiService.h"
#include "model/Firmware.h"
#include "model/Model.h"
#include "runtime/RunLog.h"
#include "view/ConsoleView.h"
#include "view/MainUI.h"

#include <optional>

namespace app
{
    /** The updater's application object: reads the command line; answers
        --help, --version and --list-devices by itself; for an update decides
        between an interactive and an automatic run and between the window and
        the terminal, creates and wires the components, leaves the message
        loop to the framework, and reports the Controller's exit code; a run
        that ends between the erase message and the outcome, by whatever
        route, ends as an interrupted update, and an automatic run that ends
        before it ends as a failure that updated nothing.

        Everything here runs on the message thread.
    */
    class Application : public juce::JUCEApplication
    {
    public:
        /** Makes the platform once the command line has been read. */
        using PlatformFactory = std::function<std::unique_ptr<Platform> (const CommandLine&)>;

        /** The product: the computer's MIDI service and time. */
        Application();
        /** The simulator build: the extension reads its options, beside the
            updater's, and outlives the application. */
        Application (PlatformFactory makePlatform, CommandLine::Extension& commandLineExtension);
        ~Application() override;

        const juce::String getApplicationName() override { return "Pellucor by orvane"; }
        const juce::String getApplicationVersion() override { return FW_UPDATER_VERSION; }
        bool moreThanOneInstanceAllowed() override;
        void initialise (const juce::String& commandLine) override;
        void shutdown() override;
        void unhandledException (const std::exception*, const juce::String&, int) override {}

    private:
        /** Help, version, a listing or a usage error: no Controller exists to
            give the exit code, so shutdown reports this one. */
        void quitWithoutUpdater (int exitCode);
        void listDevices();
        bool startUpdate();
        /** True while ending the run would interrupt the update. */
        bool updateUnderway() const;
        /** Shows the window, if there is one, in front of the others. */
        void bringWindowForward();
        /** The erase message (true), the outcome (false): keeps the computer
            awake in between, withdraws the close dialog at the outcome. */
        void updateUnderwayChanged (bool underway);
        /** The system ends the session during the update (Windows). */
        void sessionEnded();
        /** Stops the worker, gives the view its last text, records the exit
            code and reports it: once, at shutdown or at the session's end. */
        void finishRun();

        Application (PlatformFactory makePlatform, CommandLine::Extension* commandLineExtension);

        const PlatformFactory makePlatform;
        CommandLine::Extension* const commandLineExtension; // null in the product
        const CommandLine options;
        std::optional<int> exitCodeWithoutUpdater;
        // Set when another updater holds the single-instance lock.
        std::optional<RunningInstance> runningInstance;
        bool runFinished = false;

        // Declared first, destroyed last: every component below uses them.
        // The platform exists from construction for an update or a listing.
        std::unique_ptr<Platform> platform;
        // For an update or a listing, from the start of initialise: one
        // updater on the computer. A later start brings the window forward.
        std::unique_ptr<InstanceLock> instanceLock;
        std::unique_ptr<runtime::RunLog> runLog;
        std::unique_ptr<midi::TracingMidiService> tracedService; // the log's view of the platform's MIDI
        // From the erase message to the update's outcome.
        std::unique_ptr<KeepAwake> keepAwake;

        std::unique_ptr<controller::Controller> controller;
        std::unique_ptr<FirmwareBaseClass> firmware;
        // One of the two views: the window, or the terminal without one.
        std::unique_ptr<view::MainUI> mainUI;
        std::unique_ptr<view::ConsoleView> consoleView;
        // While the window is up, where the framework has no screen-reader
        // back end of its own: the windows on the accessibility bus.
        std::unique_ptr<AccessibilityBus> accessibilityBus;
        std::unique_ptr<model::Model> model;
        std::unique_ptr<midi::MidiIf> midi;
        std::unique_ptr<downloader::Downloader> downloader;
    };
} // namespace app
