#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/Platform.h"
#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/Midi.h"
#include "model/Firmware.h"
#include "model/Model.h"
#include "view/MainUI.h"

namespace app
{
    /** The updater's application object: decides between an interactive and
        an automatic run, creates and wires the six components, runs the
        message loop inside initialise, and reports the Controller's exit code.

        Everything here runs on the message thread.
    */
    class Application : public juce::JUCEApplication
    {
    public:
        /** The product: the computer's MIDI service and time. */
        Application();
        explicit Application (std::unique_ptr<Platform> platformToUse);
        ~Application() override;

        const juce::String getApplicationName() override { return "Pellucor by orvane"; }
        const juce::String getApplicationVersion() override { return "2.0"; }
        bool moreThanOneInstanceAllowed() override { return false; }
        void initialise (const juce::String& commandLine) override;
        void shutdown() override;
        void anotherInstanceStarted (const juce::String&) override {}
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        /** True when the whole argument string is "--autoupdate", in any letter case. */
        static bool isAutomaticRun (const juce::String& commandLine);

    private:
        // Declared first, destroyed last: every component below uses it.
        std::unique_ptr<Platform> platform;

        std::unique_ptr<controller::Controller> controller;
        std::unique_ptr<FirmwareBaseClass> firmware;
        std::unique_ptr<view::MainUI> mainUI;
        std::unique_ptr<model::Model> model;
        std::unique_ptr<midi::MidiIf> midi;
        std::unique_ptr<downloader::Downloader> downloader;
    };
} // namespace app
