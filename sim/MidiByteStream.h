#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace sim
{
    /** Cuts a raw MIDI byte stream, as a rawmidi device hands it over in
        pieces of any size, into whole messages: SysEx from F0 to F7 across
        any number of pieces, real-time bytes (F8..FF) at once even inside a
        SysEx, channel and system common messages by their lengths, with
        running status. A SysEx cut short by another status byte is dropped,
        as a device's parser drops it; so are stray data bytes.

        Not thread-safe: one reader feeds it.
    */
    class MidiByteStream
    {
    public:
        using Handler = std::function<void (const juce::MidiMessage&)>;

        /** A SysEx longer than this is dropped whole (no F7 in sight). */
        static constexpr size_t maxSysexBytes = 65536;

        /** Hands each message completed by these bytes to the handler, in order. */
        void feed (const juce::uint8* bytes, size_t count, const Handler& handler);

    private:
        void deliver (const Handler& handler);

        std::vector<juce::uint8> message;
        bool inSysex = false;
        bool sysexTooLong = false;
        juce::uint8 runningStatus = 0;
        int expected = 0; // data bytes the message under way still needs
    };
} // namespace sim
