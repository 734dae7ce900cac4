#include "app/Application.h"

#include "midi/JuceMidiService.h"

#include <cstdio>

namespace app
{
    namespace
    {
        class SystemPlatform final : public Platform
        {
        public:
            midi::MidiService& getMidiService() override { return service; }
            midi::Clock& getClock() override { return clock; }

        private:
            midi::JuceMidiService service;
            midi::RealClock clock;
        };
    } // namespace

    std::unique_ptr<Platform> createSystemPlatform()
    {
        return std::make_unique<SystemPlatform>();
    }

    Application::Application() : Application (createSystemPlatform()) {}

    Application::Application (std::unique_ptr<Platform> platformToUse)
        : platform (std::move (platformToUse))
    {
    }

    Application::~Application()
    {
        // The Downloader first: destroying it stops its worker, which uses
        // the port layer.
        downloader.reset();
        midi.reset();
        model.reset();
        mainUI.reset();
        firmware.reset();
        controller.reset();
    }

    bool Application::isAutomaticRun (const juce::String& commandLine)
    {
        return commandLine.equalsIgnoreCase ("--autoupdate");
    }

    void Application::initialise (const juce::String& commandLine)
    {
        const bool automatic = isAutomaticRun (platform->configure (commandLine));

        // Without a display the framework cannot place the window and crashes
        // doing so. A script started where there is none (a remote shell
        // without DISPLAY) gets a line and -1 instead: nothing is built, so
        // shutdown finds no Controller.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fprintf (stderr, "%s: no graphical display to show the window on (is DISPLAY set?)\n",
                          juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().toRawUTF8());
            quit();
            return;
        }

        firmware = std::make_unique<FirmwareClass>();
        controller = std::make_unique<controller::Controller>();
        mainUI = std::make_unique<view::MainUI> (controller.get());
        model = std::make_unique<model::Model> (controller.get(), firmware.get(), true);
        midi = std::make_unique<midi::Midi> (false, platform->getMidiService(), platform->getClock());
        downloader = std::make_unique<downloader::Downloader> (controller.get(), midi.get(), automatic,
                                                               false, false, true, platform->getClock());

        controller->setModel (model.get());
        controller->setView (mainUI.get());
        controller->setDownloader (downloader.get());
        controller->start (automatic ? 0 : 1);

        platform->started ([window = mainUI.get()]
        {
            const auto& panel = window->getUpdater();
            auto* state = new juce::DynamicObject();
            state->setProperty ("intro", panel.getIntroText());
            state->setProperty ("device", panel.getDeviceText());
            state->setProperty ("status", panel.getStatusText());
            state->setProperty ("progress", panel.getProgress());
            state->setProperty ("updateEnabled", panel.isUpdateButtonEnabled());
            return juce::var (state);
        });

        // Every start-up message and all that follows is delivered here; the
        // loop returns once the quit message has arrived, and the framework
        // then goes straight on to shutdown.
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    void Application::shutdown()
    {
        // Also reached by a second instance, whose initialise never ran: it
        // finds no Controller and ends with -1.
        platform->getClock().sleep (200);

        const int exitCode = controller != nullptr ? controller->getExitCode() : -1;
        setApplicationReturnValue (exitCode);
        platform->ended (exitCode);
    }
} // namespace app
