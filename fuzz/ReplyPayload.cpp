// Fuzz target: unpacking a reply's payload and reading the version from it.
//
// The input is a reply's SysEx data (between F0 and F7) as the port layer
// hands it on, arbitrary bytes included. Besides not crashing, the results
// must agree with the 7-in-8 layout: each group of eight bytes after the six
// of header and command gives seven bytes (a cut-short group one fewer than
// it holds), each with its low seven bits unchanged; the numeric version is
// the first four bytes, little-endian, signed; the text version ends at the
// first zero byte.

#include "midi/Protocol.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::Array<juce::uint8> sysexData (data, (int) size);
    const auto bytes = midi::protocol::unpackPayload (sysexData);

    const int payload = juce::jmax (0, (int) size - 6);
    check (bytes.size() == payload / 8 * 7 + (payload % 8 == 0 ? 0 : payload % 8 - 1));

    for (int i = 0; i < bytes.size(); ++i)
        check ((bytes[i] & 0x7f) == (data[6 + i / 7 * 8 + 1 + i % 7] & 0x7f));

    const auto number = midi::protocol::versionText (sysexData, true);
    check (number.has_value() == (bytes.size() >= 4));

    if (number.has_value())
    {
        const auto value = (juce::int32) ((juce::uint32) bytes[0] | (juce::uint32) bytes[1] << 8
                                          | (juce::uint32) bytes[2] << 16 | (juce::uint32) bytes[3] << 24);
        check (*number == juce::String (value));
    }

    const auto text = midi::protocol::versionText (sysexData, false);
    check (text.has_value() == bytes.contains (0));

    if (text.has_value())
    {
        // ASCII stays one character a byte; UTF-8 sequences become one each.
        const int end = bytes.indexOf (0);
        bool ascii = true;
        for (int i = 0; i < end; ++i)
            ascii = ascii && bytes[i] < 0x80;
        check (ascii ? text->length() == end : text->length() <= end && text->length() > 0);
    }

    return 0;
}
