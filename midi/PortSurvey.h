#pragma once

#include "midi/MidiService.h"
#include "midi/Protocol.h"
#include "runtime/Clock.h"

#include <functional>
#include <memory>
#include <vector>

namespace midi
{
    /** What answered when one input and output pair was asked for the
        pedal's identity. */
    struct PortAnswer
    {
        enum class Kind
        {
            pedalInBootMode, // the pedal's identity reply, on a port named "... boot ..."
            pedal,           // the pedal's identity reply, on a port without "boot"
            otherDevice,     // SysEx came back, but not the pedal's identity reply
            nothing          // no SysEx within the identity window
        };

        /** The input's name: the one the window shows, and the one the
            "boot" rule reads. */
        juce::String name;
        Kind kind = Kind::nothing;
        juce::String firstReply; // hex of the first SysEx message that came back, if any
        /** Paired by the probe: the output's name differs from the input's. */
        juce::String probedOutputName;
        int inputPosition = -1, outputPosition = -1;
        /** Which device the pair belongs to, as the service says it (the
            input's, else the output's); empty where it says nothing. */
        juce::String device;

        bool isPedal() const { return kind == Kind::pedalInBootMode || kind == Kind::pedal; }

        /** One line for the listing: the name and what answered. */
        juce::String describe() const;
    };

    /** What one search found, and why it found nothing when it did not. */
    struct PortSearchReport
    {
        /** Every equally named pair asked, in the order inputs first, then
            outputs; then the pairs the probe found. */
        std::vector<PortAnswer> answers;
        /** Ports that could not be opened ("input 'X'", "output 'Y'"): on
            Windows' classic MIDI, ports another program holds. */
        juce::StringArray portsInUse;
        /** Identity requests the port refused to send, one line each with its reason. */
        juce::StringArray sendFailures;
        /** Why there is no MIDI system at all; empty when there is one. */
        juce::String noMidiSystem;
        /** The pedal's pair in answers, or -1: of the pairs whose input
            got the pedal's identity reply, one in boot mode before one that
            is not, each kind in the order of answers. */
        int found = -1;
        /** The two lists as the search read them (empty without a MIDI system). */
        juce::StringArray inputNames, outputNames;

        /** How many pairs the pedal's identity reply came from. */
        int countPedals() const;
        /** With two or more pedals answering: how many, and which one is
            updated (or, after the update, read back); empty otherwise. */
        juce::String describePedalsFound (bool afterRestart = false) const;

        /** The device line when no pedal was found: "Not found", or why. */
        juce::String describeNotFound() const;
        /** The lines a listing and the run's log give for the ports that
            could not be opened and for no MIDI system; none when all is well. */
        juce::StringArray describeProblems() const;
    };

    /** The pedal's port pair as a search leaves it: open, the input started
        and its messages handed on to the callback given to adopt. Destroying
        it closes both ports, the input before its listener. */
    struct OpenPortPair
    {
        OpenPortPair();
        OpenPortPair (OpenPortPair&&) noexcept;
        OpenPortPair& operator= (OpenPortPair&&) noexcept;
        ~OpenPortPair();

        class Listener;

        /** From now on every incoming message goes to the callback (MIDI thread). */
        void adopt (juce::MidiInputCallback* callback);
        bool isOpen() const { return input != nullptr && output != nullptr; }

        std::unique_ptr<Listener> listener;
        std::unique_ptr<InputPort> input;
        std::unique_ptr<OutputPort> output;
    };

    /** What a search after the pedal's restart is given: the lists as the
        caller read them (once for the whole attempt), the positions listed
        since the pedal went away (asked first by the probe), and the rule
        that picks the restarted pedal among the answers (its index in
        answers, or -1 for none). */
    struct RestartSearch
    {
        juce::StringArray inputNames, outputNames;
        std::vector<int> newInputs, newOutputs;
        std::function<int (const PortSearchReport&)> choose;
    };

    /** Looks for the pedal among the MIDI ports: the one search of the port
        layer and of the listing (--list-devices).

        1. Equally named pairs, all at once: the identity request goes out on
           every output that has an input of its name, every such input
           listens, and after one identity window (300 ms) the first pair in
           the order inputs first, then outputs, whose input got the pedal's
           identity reply wins; a pair in boot mode wins before one that is
           not (two pedals of the model, one ready to update). A pair is an
           input and an output of one device: where the service says which
           device each port belongs to, ports of two devices are never paired.
           An input with several outputs of its name
           (two units of one model) learns which one is the pedal's by the
           probe below, over those outputs only.
        2. When no equally named pair answered, the probe: the identity
           request goes out on one output at a time while every input
           listens; the input where the reply arrives within the window is
           that output's partner. The request is repeated once on that output
           and must be answered on the same input again, so that a late reply
           to the previous output's request never pairs two devices.

        The request goes out only once every input listens: each input is
        started, and given the moment its service asks for
        (MidiService::getInputStartMilliseconds), before the first send.

        Ports that cannot be opened are noted and skipped. Every port is
        closed again before it returns, but the pedal's pair, which is left
        open in keepPedalPair. The probe stops at the first pair it pairs.
        After the pedal's restart, restart gives the lists and the rule.

        Runs on the calling thread and blocks it through the clock (one
        window for the equally named pairs, one per output for the probe):
        never on the message thread. On a juce::Thread asked to stop, the
        probe ends after the window under way. Replies arrive on the MIDI service's
        thread and are kept under each listener's lock.
    */
    PortSearchReport searchPorts (MidiService& service, runtime::Clock& clock, juce::uint16 midiId, protocol::RequestForm requestForm,
                                  OpenPortPair& keepPedalPair, const RestartSearch* restart = nullptr);

    /** The listing: as searchPorts, but the probe asks every output and
        every port is closed again before it returns. */
    PortSearchReport surveyPorts (MidiService& service, runtime::Clock& clock, juce::uint16 midiId, protocol::RequestForm requestForm);
} // namespace midi
