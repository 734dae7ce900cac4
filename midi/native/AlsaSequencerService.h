#pragma once

#include "midi/MidiService.h"
#include "midi/native/AlsaApi.h"
#include "runtime/Clock.h"

#include <memory>
#include <mutex>
#include <vector>

namespace midi
{
    /** The operating system's MIDI service on Linux: a client of the ALSA
        sequencer of our own, through alsa-lib (the table given). Ports are
        listed as the framework listed them: every client's ports but the
        system client's, by client and port number, an input for each port
        others may read by subscription, an output for each they may write;
        the name is the ALSA port name. A position is one in the latest
        listing of its kind.

        Opening a port makes a port of our client and subscribes it to the
        device's; where the sequencer refuses the subscription (a kernel
        device's rawmidi held by another program) the port is not opened.
        A send goes straight to the device's port and fails when the
        sequencer refuses it, with the reason for the run's log.

        The client opens at the first call that needs it and stays open;
        failing that, every call tries again (a sequencer loaded later is
        found). Its one reading thread ("ALSA sequencer input") takes every
        event the client receives: MIDI for the open inputs, assembled into
        whole SysEx messages from the pieces a kernel device sends (256
        bytes each), and handed to the port's callback there between start
        and stop; and the system's announcements of clients and ports
        coming and going (client 0, port 1), which call the list-change
        prompt on the message thread (juce::MessageManager::callAsync; one
        call pending at a time).

        Called as a MidiService (message thread and the Downloader's worker,
        never both at once); `lock` guards the client and the listings, each
        input's own lock its started flag, the prompt's lock the prompt.
        The clock must outlive the service and its ports.
    */
    class AlsaSequencerService final : public MidiService
    {
    public:
        AlsaSequencerService (const AlsaFunctions& functions, runtime::Clock& clock);
        ~AlsaSequencerService() override;

        juce::String getUnavailableReason() override;
        juce::StringArray getInputNames() override;
        juce::StringArray getOutputNames() override;
        juce::StringArray describeSystem() override;
        juce::String describeInput (int position) override;
        juce::String describeOutput (int position) override;
        juce::String getInputDevice (int position) override;
        juce::String getOutputDevice (int position) override;
        std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
        std::unique_ptr<OutputPort> openOutput (int position) override;
        void setListChangePrompt (std::function<void()> prompt) override;

        /** The USB path in a sound card's long name ("... at
            usb-0000:00:14.0-2, full speed" gives "usb-0000:00:14.0-2"), or
            empty. */
        static juce::String usbPathOf (const juce::String& longName);

        class Client;
        struct Prompt;

    private:
        struct Listed
        {
            juce::String name;
            int client = -1, port = -1;
        };

        std::shared_ptr<Client> connect();
        std::vector<Listed> list (Client& client, unsigned int capability);
        juce::StringArray listNames (std::vector<Listed>& into, unsigned int capability);
        bool lookUp (const std::vector<Listed>& from, int position, Listed& found, std::shared_ptr<Client>& client);
        juce::String deviceOf (const std::vector<Listed>& from, int position);
        juce::String describe (const char* kind, const std::vector<Listed>& from, int position);

        const AlsaFunctions& alsa;
        runtime::Clock& clock;
        const std::shared_ptr<Prompt> prompt;

        std::mutex lock;
        std::shared_ptr<Client> client; // guarded by lock
        int openError = 0;              // the last failed open's error; guarded by lock
        std::vector<Listed> inputs, outputs; // the latest listings; guarded by lock
    };
} // namespace midi
