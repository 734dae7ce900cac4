#include "app/Application.h"

#include "app/ProgramIcon.h"
#include "midi/PortSurvey.h"

#include <cstdio>

namespace app
{
    namespace
    {
        juce::String programName()
        {
            return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension();
        }

        CommandLine readCommandLine (CommandLine::Extension* extension)
        {
            // Before anything is printed: on Windows the streams lead nowhere
            // until the program has borrowed its prompt's console.
            useParentConsole();
            return CommandLine::parse (juce::JUCEApplicationBase::getCommandLineParameterArray(), extension);
        }

        /** The exit code as a shell sees it, beside the program's own -1. */
        juce::String describeExitCode (int exitCode)
        {
            return juce::String (exitCode) + (exitCode < 0 ? " (" + juce::String (exitCode & 0xff) + ")" : juce::String());
        }

        /** The line a second start ends with. */
        juce::String describeRunningInstance (const RunningInstance& running, bool listing)
        {
            switch (running.holder)
            {
                case RunningInstance::Holder::sameUser:
                    return listing ? "the updater is running and holds the MIDI ports; close it first, then list the devices"
                                   : "another instance is running";
                case RunningInstance::Holder::otherUser:
                    return "the updater is already running for another user"
                           + (running.user.isNotEmpty() ? " (" + running.user + ")" : juce::String())
                           + "; wait until it has ended, then start it again";
                case RunningInstance::Holder::unknown:
                    break;
            }
            return "another program holds the updater's lock and does not answer; restart the computer, then start the updater again";
        }
    } // namespace

    Application::Application()
        : Application ([] (const CommandLine&) { return createSystemPlatform(); }, nullptr)
    {
    }

    Application::Application (PlatformFactory factory, CommandLine::Extension& extension)
        : Application (std::move (factory), &extension)
    {
    }

    Application::Application (PlatformFactory factory, CommandLine::Extension* extension)
        : makePlatform (std::move (factory))
        , commandLineExtension (extension)
        , options (readCommandLine (extension))
    {
        // Before anything could end the program: the framework's SIGINT
        // handling is in place by now.
        routeEndRequestsToShutdown();

        // Made before the single-instance check, so that a second instance
        // still ends through the platform (the simulator build's report).
        // Runs that touch no MIDI port make none.
        if (options.action == CommandLine::Action::update || options.action == CommandLine::Action::listDevices)
            platform = makePlatform (options);
    }

    Application::~Application()
    {
        // The Downloader first: destroying it stops its worker, which uses
        // the port layer. The log goes after the ports, which note their
        // closing in it.
        downloader.reset();
        midi.reset();
        model.reset();
        consoleView.reset();
        accessibilityBus.reset();
        mainUI.reset();
        firmware.reset();
        controller.reset();
        keepAwake.reset();
        tracedService.reset();
        runLog.reset();
        instanceLock.reset();
        platform.reset();
    }

    bool Application::moreThanOneInstanceAllowed()
    {
        // The framework's own lock is a file in /var/tmp that only its first
        // user can lock and that stays behind: the lock taken in initialise
        // holds for every user of the computer instead.
        return true;
    }

    void Application::initialise (const juce::String&)
    {
        const auto name = programName();

        switch (options.action)
        {
            case CommandLine::Action::help:
                std::fputs (CommandLine::usage (name, commandLineExtension).toRawUTF8(), stdout);
                quitWithoutUpdater (0);
                return;

            case CommandLine::Action::version:
                std::fputs (CommandLine::versions (name).toRawUTF8(), stdout);
                quitWithoutUpdater (0);
                return;

            case CommandLine::Action::usageError:
                std::fprintf (stderr, "%s: %s\n\n%s", name.toRawUTF8(), options.problem.toRawUTF8(),
                              CommandLine::usage (name, commandLineExtension).toRawUTF8());
                quitWithoutUpdater (CommandLine::usageErrorExitCode);
                return;

            case CommandLine::Action::listDevices:
            case CommandLine::Action::update:
                break;
        }

        // Only what talks to MIDI ports keeps to one instance: a second
        // updater, or a listing, would ask the pedal in the middle of an
        // update. Nothing is touched before the lock is held, not even the log.
        RunningInstance running;
        instanceLock = takeInstanceLock (
            getApplicationName(), [this] { bringWindowForward(); }, running);
        if (instanceLock == nullptr)
        {
            runningInstance = running;
            quit();
            return;
        }

        if (options.log != juce::File())
        {
            runLog = std::make_unique<runtime::RunLog> (options.log, platform->getClock());
            if (! runLog->openedOk())
            {
                std::fprintf (stderr, "%s: cannot write the log to %s\n", name.toRawUTF8(), options.log.getFullPathName().toRawUTF8());
                runLog.reset();
                quitWithoutUpdater (CommandLine::usageErrorExitCode);
                return;
            }

            tracedService = std::make_unique<midi::TracingMidiService> (platform->getMidiService(), *runLog);
            runLog->add (name + " " + FW_UPDATER_VERSION + " started: " + juce::JUCEApplicationBase::getCommandLineParameters());
        }

        if (options.action == CommandLine::Action::listDevices)
        {
            listDevices();
            return;
        }

        if (! startUpdate())
            return;

        // Every start-up message and all that follows is delivered by the
        // framework's own loop, which it runs once initialise has returned.
        // Until then the framework counts the program as starting up, and on
        // Windows its accessibility answers no screen reader: a loop run in
        // here would leave the window empty to them for the whole run. A
        // quit asked for in here (the runs above that build no updater)
        // makes the framework skip its loop and go straight on to shutdown;
        // a quit the start-up messages ask for (an automatic run without a
        // pedal) arrives in its loop and ends it the same way.
    }

    void Application::quitWithoutUpdater (int exitCode)
    {
        exitCodeWithoutUpdater = exitCode;
        quit();
    }

    void Application::listDevices()
    {
        // The pedal's MIDI id comes from the image, as for an update.
        FirmwareClass image;
        const model::Model imageModel (nullptr, &image, model::ImageVersion::identifier);

        auto& service = tracedService != nullptr ? *tracedService : platform->getMidiService();
        const auto report = midi::surveyPorts (service, platform->getClock(), imageModel.midiId(), midi::protocol::RequestForm::shortForm);

        const auto print = [this] (const juce::String& line) {
            std::printf ("%s\n", line.toRawUTF8());
            if (runLog != nullptr)
                runLog->add (line);
        };

        bool pedalAnswered = false;
        for (const auto& answer : report.answers)
        {
            print (answer.describe());
            pedalAnswered = pedalAnswered || answer.isPedal();
        }

        // No MIDI system is the one line; ports that cannot be opened follow the pairs.
        for (const auto& line : report.describeProblems())
            print (line);

        if (report.noMidiSystem.isEmpty())
        {
            // A port that could not be opened was never asked: the pedal may
            // be behind it.
            if (report.answers.empty() && report.portsInUse.isEmpty())
                std::printf ("No MIDI port pair answered: is the pedal connected?\n");
            else if (! pedalAnswered && ! report.portsInUse.isEmpty())
                std::printf ("The pedal could not be asked on a port that another program is using: close that program, then list the devices again.\n");
            else if (! pedalAnswered)
                std::printf ("The pedal did not answer.\n");
        }

        std::fflush (stdout);
        quitWithoutUpdater (pedalAnswered ? 0 : 1);
    }

    bool Application::startUpdate()
    {
        // Without a display the framework cannot place the window and crashes
        // doing so. An automatic run reports on the terminal instead; an
        // interactive one cannot go on: it gets a line and -1 (where no
        // screen is named at all, before it has touched a MIDI port).
        const auto noWindowPossible = [this] {
            std::fprintf (stderr, "%s: no graphical display to show the window on (is DISPLAY set?)\n", programName().toRawUTF8());
            quitWithoutUpdater (-1);
            return false;
        };
        const bool wantsWindow = ! options.noWindow && mayHaveGraphicalDisplay();
        if (! wantsWindow && ! options.automatic)
            return noWindowPossible();

        firmware = std::make_unique<FirmwareClass>();
        controller = std::make_unique<controller::Controller>();
        auto& service = tracedService != nullptr ? *tracedService : platform->getMidiService();
        model = std::make_unique<model::Model> (controller.get(), firmware.get(), model::ImageVersion::identifier);
        auto portLayer = std::make_unique<midi::Midi> (service, platform->getClock());
        if (runLog != nullptr)
            portLayer->setSearchLog ([log = runLog.get()] (const juce::String& line) { log->add (line); });
        midi = std::move (portLayer);
        downloader = std::make_unique<downloader::Downloader> (controller.get(), midi.get(), platform->getClock(),
                                                               downloader::Downloader::Options().withAutoUpdate (options.automatic));

        // For the window the pedal is asked first: its identity window runs
        // on the worker while this thread connects to the display (on Linux
        // the framework also asks gsettings for the screen's scale: tens of
        // milliseconds) and builds the window. The Controller's own request
        // for the MIDI id later finds the search under way. On the terminal
        // the search waits for that request, so that the device line follows
        // the intro there.
        if (wantsWindow)
        {
            if (runLog != nullptr)
                runLog->add ("looking for the pedal while the window is built");
            downloader->searchFor (model->midiId());
        }

        // A named display nobody serves ends an interactive run here.
        const bool windowed = wantsWindow && hasGraphicalDisplay();
        if (! windowed && ! options.automatic)
            return noWindowPossible();

        view::ViewInterface* view = nullptr;
        if (windowed)
        {
            paceWindowRepaints();
            view = (mainUI = std::make_unique<view::MainUI> (controller.get())).get();
            showProgramIcon (*mainUI);
        }
        else
            view = (consoleView = std::make_unique<view::ConsoleView> (controller.get(), stdout, stderr, isTerminal (stderr))).get();

        controller->setModel (model.get());
        controller->setView (view);
        controller->setDownloader (downloader.get());
        controller->setUpdateUnderwayListener ([this] (bool underway) { updateUnderwayChanged (underway); });
        if (mainUI != nullptr)
        {
            mainUI->setCloseInterruptsUpdate ([this] { return updateUnderway(); });
            // Where the framework reads the window to no screen reader (Linux).
            if ((accessibilityBus = joinAccessibilityBus (mainUI->getName())) != nullptr)
                mainUI->setScreenReaderNews ([bus = accessibilityBus.get()] { bus->shownChanged(); },
                                             [bus = accessibilityBus.get()] (const juce::String& text) { bus->announce (text); });
        }
        controller->start (options.automatic ? controller::RunKind::automatic : controller::RunKind::interactive);

        if (runLog != nullptr)
            runLog->add (juce::String (options.automatic ? "automatic" : "interactive") + " run, " + (mainUI != nullptr ? "in the window" : "on the terminal"));

        platform->started (mainUI.get(), consoleView.get());

        return true;
    }

    void Application::bringWindowForward()
    {
        if (mainUI != nullptr)
            mainUI->comeForward();
    }

    bool Application::updateUnderway() const
    {
        return controller != nullptr && downloader != nullptr && controller->isUpdateUnderway (downloader->hasSentErase());
    }

    void Application::updateUnderwayChanged (bool underway)
    {
        if (! underway)
        {
            // The outcome: the close button closes at once again.
            if (mainUI != nullptr)
                mainUI->withdrawCloseDialog();
            if (keepAwake != nullptr && runLog != nullptr)
                runLog->add ("the computer may sleep again");
            keepAwake.reset();

            // The terminal hung up meanwhile: the run ends with the outcome,
            // after the outcome's text already posted to the view.
            if (releaseHangUps())
            {
                if (runLog != nullptr)
                    runLog->add ("hung up during the update: the run ends with its outcome");
                quit();
            }
            return;
        }

        holdHangUps();

        juce::String whyNot;
        auto* peer = mainUI != nullptr ? mainUI->getPeer() : nullptr;
        keepAwake = platform->keepAwake (whyNot, peer != nullptr ? peer->getNativeHandle() : nullptr,
                                         [this] { sessionEnded(); });
        if (runLog != nullptr)
            runLog->add (keepAwake != nullptr ? "the computer is kept awake until the update's outcome"
                                              : "the computer is not kept awake: " + whyNot);
    }

    void Application::sessionEnded()
    {
        // The system ends the process once the window has answered: the run's
        // end is recorded now, as the shutdown would.
        if (runLog != nullptr)
            runLog->add ("the session is ending");
        finishRun();
        quit();
    }

    void Application::finishRun()
    {
        if (std::exchange (runFinished, true))
            return;

        // Nothing more goes to the pedal once the run is ending; whether the
        // erase message went out is known for certain only then.
        if (downloader != nullptr)
            downloader->stopWorker (2500);

        // The ports are closed with the components, right after this. The
        // platform's MIDI driver sends SysEx on its own time: the pause lets
        // the last message handed to it (a data message when the window is
        // closed during the upload, a version request) reach the pedal whole
        // rather than be cut off by the closing port.
        platform->getClock().sleep (200);

        // Ended between the erase message and the outcome, by the close
        // dialog, a signal, a console event or the end of the session: the
        // pedal has no working firmware, and the run failed. Ended earlier,
        // an automatic run updated nothing, and failed too. The queue is
        // closed, so the view is told directly.
        std::optional<juce::String> lastText;
        if (updateUnderway())
            lastText = controller->interruptUpdate();
        else if (controller != nullptr)
            lastText = controller->endBeforeErase();
        if (lastText.has_value())
        {
            if (mainUI != nullptr)
                mainUI->showLastStatus (*lastText);
            else if (consoleView != nullptr)
                consoleView->processMessage (message::TextMessage (*lastText));
        }
        keepAwake.reset();

        const int exitCode = controller != nullptr ? controller->getExitCode() : -1;
        setApplicationReturnValue (exitCode);

        if (runLog != nullptr)
        {
            const auto status = mainUI != nullptr        ? mainUI->getUpdater().getStatusText()
                                : consoleView != nullptr ? consoleView->getStatusText()
                                                         : juce::String();
            runLog->add ("ended with exit code " + describeExitCode (exitCode) + (status.isNotEmpty() ? "; " + status : juce::String()));
        }

        platform->ended (exitCode);
    }

    void Application::shutdown()
    {
        if (exitCodeWithoutUpdater.has_value())
        {
            setApplicationReturnValue (*exitCodeWithoutUpdater);
            if (runLog != nullptr)
                runLog->add ("ended with exit code " + describeExitCode (*exitCodeWithoutUpdater));
            if (platform != nullptr)
                platform->ended (*exitCodeWithoutUpdater);
            return;
        }

        // A second instance finds no Controller and ends with -1. One of
        // the same user's has asked the running one's window forward.
        if (runningInstance.has_value())
            std::fprintf (stderr, "%s: %s\n", programName().toRawUTF8(), describeRunningInstance (*runningInstance, options.action == CommandLine::Action::listDevices).toRawUTF8());

        finishRun();
    }
} // namespace app
