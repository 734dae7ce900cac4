#include "midi/SysExAssembler.h"

namespace midi
{
    bool SysExAssembler::add (juce::uint8 byte)
    {
        if (complete)
            reset();

        if (byte == 0xf0)
        {
            bytes.assign (1, byte);
        }
        else if (bytes.empty() || byte >= 0xf8)
        {
            // the rest of a message whose start was lost, or real-time bytes
        }
        else if (byte == 0xf7)
        {
            bytes.push_back (byte);
            complete = true;
        }
        else if (byte >= 0x80 || bytes.size() >= longestMessage)
        {
            bytes.clear(); // another status byte: the message was cut off
        }
        else
        {
            bytes.push_back (byte);
        }
        return complete;
    }

    void SysExAssembler::reset()
    {
        bytes.clear();
        complete = false;
    }
} // namespace midi
