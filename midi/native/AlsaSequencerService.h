#pragma once

#include "midi/MidiService.h"
#include "midi/native/AlsaApi.h"
#include "runtime/Clock.h"

#include <memory>
#include <mutex>
#include <vector>

namespace midi
{
    /** Linux's MIDI service: our own client of the ALSA sequencer, through
        alsa-lib (the table given). Ports are listed as the framework lists
        them (every client's but the system's, by client and port number,
        under the ALSA port name); opening one subscribes a port of ours to
        it, and is refused while another program holds a kernel device's
        rawmidi. The client opens at the first call that needs it; until it
        does, every call tries again, so a sequencer loaded later is found.

        Threads: called as a MidiService (message thread and the
        Downloader's worker, never both at once). The thread "ALSA sequencer
        input" assembles whole SysEx messages from the kernel's 256-byte
        pieces for the started inputs' callbacks, and turns the system's
        port announcements into the list-change prompt on the message thread
        (callAsync, one pending at a time). `lock` guards the client and the
        listings, each input's lock its started flag, Prompt's own lock the
        prompt. The clock must outlive the service and its ports.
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
        std::shared_ptr<Client> client;      // guarded by lock
        int openError = 0;                   // the last failed open's error; guarded by lock
        std::vector<Listed> inputs, outputs; // the latest listings; guarded by lock
    };
} // namespace midi
