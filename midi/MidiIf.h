#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace midi
{
    /** The MIDI port layer as the Downloader uses it: the one input and one
        output port that lead to the pedal.

        Threads: all of it on the Downloader's worker, which is the only
        thread that uses it.
    */
    class MidiIf
    {
    public:
        virtual ~MidiIf() = default;

        /** Finds and opens the pedal's port pair by its identity reply:
            equally named pairs first, then by what answers. */
        virtual bool openMidiDevice (juce::uint16 midiId) = 0;
        virtual void closeMidiDevice() = 0;
        virtual void getDeviceName (juce::String& name) = 0;
        /** Sends the request and waits up to `tries` pauses of 10 ms for a reply. */
        virtual bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int tries) = 0;
        /** Sends one SysEx message; bytes without a leading F0 are framed with F0 and F7. */
        virtual bool sendSysEx (const juce::Array<juce::uint8>& bytes) = 0;
        /** True once per erase-done notice; never blocks. */
        virtual bool isEraseDone() = 0;
        /** True once per package acknowledgement, waiting up to the time-out. */
        virtual bool waitForPackageAck (int timeoutMilliseconds) = 0;
        virtual juce::uint8 getMidiIdHigh() = 0;
        virtual juce::uint8 getMidiIdLow() = 0;

        /** After an openMidiDevice that found nothing: what the device line
            says ("Not found", a port in use, no MIDI system). */
        virtual juce::String describeNotFound() { return "Not found"; }
        /** After an openMidiDevice: a port could not be opened. */
        virtual bool metPortInUse() { return false; }
        /** True while the open pair's ports are still listed (false when
            closed): a pedal unplugged during the upload vanishes here. */
        virtual bool isDeviceListed() { return true; }

        /** What a look for the updated pedal after its restart found. */
        enum class Restart
        {
            notBack,    // it did not answer; nothing is open
            back,       // it answered under its running name; its pair is open
            inBootMode, // it answered under its boot-mode name; its pair is open
            cannotTell  // two or more pedals answered, and nothing tells which one was updated; nothing is open
        };

        /** After the pedal's restart: looks for the pedal that openMidiDevice
            found. Where the system says which device each port belongs to,
            only a pair of that device is taken. Where it says nothing, a
            pedal on ports listed beside it before is the other pedal; of two
            pedals of a name listed once more than before, the one is taken
            whose version differs from the one the other pedal gave while the
            updated pedal was away, else neither (cannotTell). */
        virtual Restart reopenRestartedDevice (juce::uint16 midiId) { return openMidiDevice (midiId) ? Restart::back : Restart::notBack; }
        /** After a reopenRestartedDevice: the updated pedal's ports, under
            the name it was updated on, were in the lists it read (read
            nothing anew). */
        virtual bool wasUpdatedPedalListed() { return false; }
        /** After an openMidiDevice: a pair was asked and stayed silent in
            the identity window (it may be a pedal that missed it). */
        virtual bool metSilentPair() { return false; }
        /** True when the lists of port names differ from those the last
            search read; reads the lists only, opens nothing. */
        virtual bool havePortListsChanged() { return false; }
        /** Called (on the message thread) when the system says a device
            came or went: a prompt to read the lists earlier. */
        virtual void setListChangePrompt (std::function<void()> /*prompt*/) {}
        /** After an openMidiDevice that found two or more pedals: how many,
            and which one is updated; empty otherwise. */
        virtual juce::String describePedalsFound() { return {}; }
    };
} // namespace midi
