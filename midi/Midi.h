#pragma once

#include "midi/MidiIf.h"
#include "midi/MidiService.h"
#include "midi/PortSurvey.h"
#include "runtime/Clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace midi
{
    /** The one input and one output port that lead to the pedal: finds them
        by the pedal's identity reply (see searchPorts), sends SysEx, and
        sorts what the pedal sends back.

        Threads: MidiIf is called on the Downloader's worker alone (a search
        blocks for an identity window or more), so it takes no lock of its
        own. handleIncomingMidiMessage runs on the MIDI service's thread and
        touches only the atomics, the two events and replyBuffer, which
        replyLock guards. Every pause goes through the injected clock.
    */
    class Midi final : public juce::MidiInputCallback, public MidiIf
    {
    public:
        /** How the port layer speaks to the pedal; the defaults are the product's. */
        struct Options
        {
            /** The form of the identity and version requests. */
            Options withRequestForm (protocol::RequestForm form) const
            {
                auto o = *this;
                o.requestForm = form;
                return o;
            }

            protocol::RequestForm requestForm = protocol::RequestForm::shortForm;
        };

        Midi (MidiService& service, runtime::Clock& clock);
        Midi (MidiService& service, runtime::Clock& clock, Options options);
        ~Midi() override;

        bool openMidiDevice (juce::uint16 midiId) override;
        void closeMidiDevice() override;
        void getDeviceName (juce::String& name) override;
        bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int tries) override;
        bool sendSysEx (const juce::Array<juce::uint8>& bytes) override;
        bool isEraseDone() override;
        bool waitForPackageAck (int timeoutMilliseconds) override;
        juce::uint8 getMidiIdHigh() override;
        juce::uint8 getMidiIdLow() override;
        juce::String describeNotFound() override;
        bool metPortInUse() override;
        bool isDeviceListed() override;
        Restart reopenRestartedDevice (juce::uint16 midiId) override;
        bool wasUpdatedPedalListed() override { return updatedPedalListed; }
        bool metSilentPair() override;
        bool havePortListsChanged() override;
        void setListChangePrompt (std::function<void()> prompt) override { service.setListChangePrompt (std::move (prompt)); }
        juce::String describePedalsFound() override;

        /** Where each search's findings go, one line each (the run's log);
            called on the searching thread. Set before the first search. */
        void setSearchLog (std::function<void (const juce::String&)> log) { searchLog = std::move (log); }

        /** MIDI service thread: every complete message on the open input. */
        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    private:
        /** One search; after the restart, with the restarted pedal's rule. */
        bool open (juce::uint16 id, const RestartSearch* restart);
        /** The restarted-pedal rule: which of the answers is the updated
            pedal (-1 for none), and why none where two answered. */
        using Pairs = std::vector<std::pair<int, int>>; // input and output positions
        int chooseRestarted (const PortSearchReport& report, bool& cannotTell, Pairs& candidates, Pairs& others) const;
        /** A search on the restart's lists that opens the pedal on these positions. */
        bool openPair (juce::uint16 id, RestartSearch restart, std::pair<int, int> positions);
        /** The version reply of the pedal on these positions, its pair closed again. */
        std::optional<juce::Array<juce::uint8>> readVersionOn (juce::uint16 id, const RestartSearch& restart, std::pair<int, int> positions);

        // Written by openMidiDevice before the input starts, read on the MIDI thread.
        std::atomic<juce::uint16> midiId { 0 };
        // Set on the MIDI thread (release), read by the caller (acquire).
        std::atomic<bool> identityReceived { false };
        std::atomic<bool> replyReceived { false };

        // SysEx data of every reply since the last request, concatenated;
        // guarded by replyLock (appended on the MIDI thread).
        juce::CriticalSection replyLock;
        juce::Array<juce::uint8> replyBuffer;

        // Caller's thread only. deviceName is the input's name: the name
        // the window shows and the "boot" rule reads.
        juce::String deviceName, outputName;
        OpenPortPair pair;
        PortSearchReport lastSearch;
        // The lists of the search that found the pedal, without its own two ports.
        juce::StringArray inputsBesidePedal, outputsBesidePedal;
        bool otherPedalListed = false; // another pair answered as the pedal in that search
        // The pair openMidiDevice found: the pedal to read back after its restart.
        juce::String updatedInputName, updatedDevice;
        bool updatedPedalListed = false; // in the lists the last reopenRestartedDevice read
        // Where nothing tells devices apart: the version reply of the other
        // pedal, read once while the updated one was away.
        std::optional<juce::Array<juce::uint8>> otherPedalVersion;
        // The lists of the last listing written to the search log.
        juce::StringArray loggedInputs, loggedOutputs;
        juce::String loggedNoMidiSystem;
        bool anythingLogged = false;
        std::function<void (const juce::String&)> searchLog;

        // Auto-reset; signalled on the MIDI thread, consumed by the caller.
        juce::WaitableEvent eraseDoneEvent;
        juce::WaitableEvent packageAckEvent;

        const protocol::RequestForm requestForm;
        MidiService& service;
        runtime::Clock& clock;

        JUCE_DECLARE_NON_COPYABLE (Midi)
    };
} // namespace midi
