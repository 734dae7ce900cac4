#pragma once

#include "message/Listeners.h"
#include "midi/Clock.h"
#include "midi/MidiIf.h"

namespace downloader
{
    /** PLACEHOLDER until the downloader lands: reports every pedal as not found. */
    class Downloader final : public DownloaderInterface, public juce::Thread
    {
    public:
        Downloader (controller::ControllerIF* hub, midi::MidiIf* ports, bool autoUpdate,
                    bool waitForAcknowledgements, bool longRequestHeader, bool numericVersion, midi::Clock& clock);
        ~Downloader() override;

        void processMessage (const message::BaseMessage& message) override;
        void run() override {}
    };
} // namespace downloader
