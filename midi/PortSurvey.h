#pragma once

#include "midi/Clock.h"
#include "midi/MidiService.h"

#include <vector>

namespace midi
{
    /** What answered when one equally named port pair was asked for the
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

        juce::String name;
        Kind kind = Kind::nothing;
        juce::String firstReply; // hex of the first SysEx message that came back, if any

        /** One line for the listing: the name and what answered. */
        juce::String describe() const;
    };

    /** Asks every equally named input and output pair for the pedal's
        identity, as the port layer does at start-up (the same request, the
        same 300 ms window), but asks every pair and keeps what each answered.
        Every port is closed again before it returns.

        Called on one thread at a time (the message thread); the replies
        arrive on the MIDI service's thread and are kept under a lock.
    */
    std::vector<PortAnswer> surveyPorts (MidiService& service, Clock& clock, juce::uint16 midiId, bool longRequestHeader);
} // namespace midi
