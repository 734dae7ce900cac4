/*
 * Parses MIDI one byte at a time, keeping its whole state in members so that a message may be
 * spread over several calls of feed. Each byte is tried in turn as real-time, as part of an open
 * SysEx, as the start of a SysEx, as another status byte and last as data. A finished message goes
 * to the handler at once, before the next byte is looked at.
 */
#include "sim/MidiByteStream.h"

namespace sim
{
    namespace
    {
        /** Data bytes that follow the status byte; -1 for none defined. */
        int dataBytesAfter (juce::uint8 status)
        {
            // The high four bits settle channel messages, whatever their channel: C5 is masked to
            // C0 and has one data byte. Only F0 and up need the full status byte.
            switch (status & 0xF0)
            {
                case 0xC0:
                case 0xD0: return 1;
                case 0xF0: break;
                default: return 2;
            }
            switch (status)
            {
                case 0xF1:
                case 0xF3: return 1;
                case 0xF2: return 2;
                case 0xF6: return 0;
                default: return -1;
            }
        }
    } // namespace

    void MidiByteStream::deliver (const Handler& handler)
    {
        handler (juce::MidiMessage (message.data(), (int) message.size()));
    }

    void MidiByteStream::feed (const juce::uint8* bytes, size_t count, const Handler& handler)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const auto b = bytes[i];

            // Leaves message, expected and the running status alone, so a clock byte between two
            // data bytes does not disturb the message around it.
            if (b >= 0xF8)
            {
                handler (juce::MidiMessage (&b, 1));
                continue;
            }

            if (inSysex)
            {
                if (b < 0x80)
                {
                    // The limit counts the F0 but not the closing F7. Past it the bytes are still
                    // consumed, so that the rest of an overlong SysEx is not taken for stray or
                    // running-status data.
                    if (message.size() < maxSysexBytes)
                        message.push_back (b);
                    else
                        sysexTooLong = true;
                    continue;
                }

                inSysex = false;
                if (b == 0xF7)
                {
                    message.push_back (b);
                    if (! sysexTooLong)
                        deliver (handler);
                    message.clear();
                    continue;
                }
                // Any other status byte ends the SysEx unfinished: dropped.
                message.clear();
            }

            if (b == 0xF0)
            {
                inSysex = true;
                sysexTooLong = false;
                runningStatus = 0;
                expected = 0;
                message.assign (1, b);
                continue;
            }

            if (b >= 0x80)
            {
                // 0 is complete already and is delivered at once. With -1 nothing is delivered,
                // and as the running status is 0 too, data bytes that follow are skipped.
                const int length = dataBytesAfter (b);
                // System common messages cancel running status.
                runningStatus = b < 0xF0 ? b : 0;
                message.assign (1, b);
                expected = length;
                if (length == 0)
                    deliver (handler);
                if (length <= 0)
                    message.clear();
                continue;
            }

            // A data byte: part of the message under way, or one that starts
            // again under the running status; otherwise stray.
            if (expected <= 0)
            {
                if (runningStatus == 0)
                    continue;
                // After 90 3C 40 the bytes 3E 40 come without a status: 3E finds expected at 0,
                // the message restarts as 90 with 2 bytes to come, and 40 completes 90 3E 40.
                message.assign (1, runningStatus);
                expected = dataBytesAfter (runningStatus);
            }

            message.push_back (b);
            if (--expected == 0)
            {
                deliver (handler);
                message.clear();
            }
        }
    }
} // namespace sim
