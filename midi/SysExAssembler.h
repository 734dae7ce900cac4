#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace midi
{
    /** Puts SysEx messages back together from the pieces a driver hands on
        (WinMM's input buffers, the sequencer's 256-byte events of a kernel
        device): F0 starts a message and F7 ends it; real-time bytes inside
        it are passed over, and another status byte, or a message longer than
        any the pedal sends, drops what was gathered.

        Used by one thread at a time: the port's reading thread or its
        driver's callback.
    */
    class SysExAssembler
    {
    public:
        /** Takes one byte; true when it ended a whole message, which
            message() holds until the next byte. */
        bool add (juce::uint8 byte);
        const std::vector<juce::uint8>& message() const { return bytes; }
        /** Drops a part-built message (a driver's error, a reset). */
        void reset();

    private:
        static constexpr size_t longestMessage = 65536;
        std::vector<juce::uint8> bytes;
        bool complete = false;
    };
} // namespace midi
