#include "midi/Protocol.h"

namespace midi::protocol
{
    namespace
    {
        // What the long request form appends after the command byte.
        constexpr juce::uint8 longFormTail[] { 0x00, 0x66, 0x77 };

        // Header (maker id, MIDI id) and command byte.
        constexpr int headerAndCommandSize = 6;

        juce::Array<juce::uint8> requestData (juce::uint8 idHigh, juce::uint8 idLow, juce::uint8 command, RequestForm form)
        {
            juce::Array<juce::uint8> data;
            data.addArray (maker, (int) std::size (maker));
            data.add (idHigh, idLow, command);

            if (form == RequestForm::longForm)
                data.addArray (longFormTail, (int) std::size (longFormTail));

            return data;
        }

        // The MIDI id travels high byte first: 0x1234 goes out as 12 34, and classify expects the
        // same order back.
        juce::uint8 highByte (juce::uint16 midiId) { return (juce::uint8) (midiId >> 8); }
        juce::uint8 lowByte (juce::uint16 midiId) { return (juce::uint8) (midiId & 0xff); }
    } // namespace

    bool isMakersMessage (const juce::uint8* message, int size)
    {
        return message != nullptr && size > commandPosition && message[0] == sysExStart
               && message[1] == maker[0] && message[2] == maker[1] && message[3] == maker[2];
    }

    bool isBootPortName (const juce::String& portName)
    {
        return portName.containsIgnoreCase ("boot");
    }

    juce::Array<juce::uint8> identityRequest (juce::uint16 midiId, RequestForm form)
    {
        juce::Array<juce::uint8> message;
        message.add (sysExStart);
        message.addArray (requestData (highByte (midiId), lowByte (midiId), command::identityRequest, form));
        message.add (sysExEnd);
        return message;
    }

    juce::Array<juce::uint8> versionRequestData (juce::uint8 idHigh, juce::uint8 idLow, RequestForm form)
    {
        return requestData (idHigh, idLow, command::versionRequest, form);
    }

    juce::Array<juce::uint8> finishRequestData (juce::uint8 idHigh, juce::uint8 idLow)
    {
        return requestData (idHigh, idLow, command::finishRequest, RequestForm::shortForm);
    }

    Incoming classify (const juce::uint8* message, int size, juce::uint16 midiId)
    {
        if (message == nullptr || size < 1 || message[0] != sysExStart)
            return Incoming::ignored;

        const auto* data = message + 1;
        const int dataSize = size - 1 - (size > 1 && message[size - 1] == sysExEnd ? 1 : 0);

        if (dataSize < headerAndCommandSize
            || data[0] != maker[0] || data[1] != maker[1] || data[2] != maker[2]
            || data[3] != highByte (midiId) || data[4] != lowByte (midiId))
            return Incoming::ignored;

        switch (data[5])
        {
            case command::identityReply: return Incoming::identityReply;
            case command::eraseDone: return Incoming::eraseDone;
            case command::packageAck: return Incoming::packageAck;
            default: return Incoming::reply;
        }
    }

    juce::Array<juce::uint8> unpackPayload (const juce::Array<juce::uint8>& sysexData)
    {
        juce::Array<juce::uint8> out;
        juce::uint8 highBits = 0;

        // Data of six bytes or fewer has no payload and gives an empty array.
        for (int i = headerAndCommandSize; i < sysexData.size(); ++i)
        {
            const int inGroup = (i - headerAndCommandSize) % 8;

            if (inGroup == 0)
            {
                highBits = sysexData.getUnchecked (i);
                continue;
            }

            const int k = inGroup - 1; // data byte 0..6 of the group: high bit from bit 6-k
            // With a high-bits byte of 0x41, bits 6 and 0 are set, so the first and the seventh
            // data byte of the group get their top bit back: a first byte 05 becomes 85.
            const bool high = (highBits & (1 << (6 - k))) != 0;
            out.add ((juce::uint8) (sysexData.getUnchecked (i) | (high ? 0x80 : 0x00)));
        }

        return out;
    }

    std::optional<juce::String> versionText (const juce::Array<juce::uint8>& replySysexData, bool numeric)
    {
        const auto bytes = unpackPayload (replySysexData);

        if (numeric)
        {
            if (bytes.size() < 4)
                return std::nullopt;

            // Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a
            // signed int. Bytes FE FF FF FF give raw 4294967294; less 2^32, that is -2.
            const auto raw = (juce::uint32) bytes[0]
                             | ((juce::uint32) bytes[1] << 8)
                             | ((juce::uint32) bytes[2] << 16)
                             | ((juce::uint32) bytes[3] << 24);
            // Two's complement reinterpretation, well defined through int64.
            const auto value = (juce::int64) raw - (raw >= 0x80000000u ? ((juce::int64) 1 << 32) : 0);
            return juce::String (value);
        }

        // A zero as the very first byte gives an empty text, which still counts as an answer; what
        // follows the first zero is not read.
        const int end = bytes.indexOf (0);
        if (end < 0)
            return std::nullopt;

        const auto* text = reinterpret_cast<const char*> (bytes.begin());

        // The pedal speaks ASCII; anything that is not valid UTF-8 is kept byte for byte.
        if (juce::CharPointer_UTF8::isValidString (text, end))
            return juce::String::fromUTF8 (text, end);

        // Each byte becomes the character with the same code, so E9 turns into U+00E9 and no byte
        // is lost.
        juce::String latin1;
        for (int i = 0; i < end; ++i)
            latin1 += juce::String::charToString ((juce::juce_wchar) bytes[i]);
        return latin1;
    }
} // namespace midi::protocol
