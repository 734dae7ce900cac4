// Cutting a raw MIDI byte stream, in whatever pieces a rawmidi device hands
// it over, into whole messages, as the pedal simulator reads one. In fwtests.

#include <gtest/gtest.h>

#include "sim/MidiByteStream.h"

#include <numeric>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** A 599-byte data message as the updater sends it. */
    Bytes dataMessage (juce::uint8 fill)
    {
        Bytes m { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x00 };
        m.resize (598, fill);
        m.push_back (0xF7);
        return m;
    }

    Bytes join (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    /** Feeds the stream in pieces of the given sizes (the rest in one); what came out. */
    std::vector<Bytes> feed (const Bytes& stream, std::vector<size_t> pieces)
    {
        sim::MidiByteStream parser;
        std::vector<Bytes> out;
        const auto keep = [&out] (const juce::MidiMessage& m) { out.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize()); };
        size_t at = 0;
        for (auto size : pieces)
        {
            size = std::min (size, stream.size() - at);
            parser.feed (stream.data() + at, size, keep);
            at += size;
        }
        parser.feed (stream.data() + at, stream.size() - at, keep);
        return out;
    }

    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<size_t> pieces;
        std::vector<Bytes> expected;
    };
} // namespace

TEST (RawMidiByteStream, is_cut_into_the_messages_that_were_sent_whatever_pieces_the_driver_reads)
{
    const auto a = dataMessage (0x11), b = dataMessage (0x22);
    const Bytes identity { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 };

    const std::vector<Case> cases {
        { "a SysEx in one read", a, {}, { a } },
        { "a SysEx in the driver's 384 + 215", a, { 384 }, { a } },
        { "two SysEx, the second begun in the first read", join ({ a, b }), { 700 }, { a, b } },
        { "a clock byte inside a SysEx comes out at once", join ({ Bytes (a.begin(), a.begin() + 100), { 0xF8 }, Bytes (a.begin() + 100, a.end()) }), { 100 }, { { 0xF8 }, a } },
        { "notes under running status", { 0x90, 0x3C, 0x64, 0x3E, 0x64, 0xC0, 0x05, 0x06 }, { 2, 2 }, { { 0x90, 0x3C, 0x64 }, { 0x90, 0x3E, 0x64 }, { 0xC0, 0x05 }, { 0xC0, 0x06 } } },
        { "a SysEx cut short by a note is dropped", join ({ Bytes (a.begin(), a.begin() + 50), { 0x90, 0x3C, 0x64 }, identity }), {}, { { 0x90, 0x3C, 0x64 }, identity } },
        { "stray data bytes and an end without a start are ignored", join ({ { 0x12, 0x34, 0xF7 }, identity }), {}, { identity } },
        { "running status ends at a SysEx", join ({ { 0x90, 0x3C, 0x64 }, identity, { 0x3C, 0x64 } }), {}, { { 0x90, 0x3C, 0x64 }, identity } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (feed (c.stream, c.pieces), c.expected) << c.name;

    // Every way of cutting a message in two, and byte by byte.
    for (size_t cut = 1; cut < a.size(); ++cut)
        ASSERT_EQ (feed (join ({ a, identity }), { cut }), (std::vector<Bytes> { a, identity })) << "cut after byte " << cut;
    ASSERT_EQ (feed (a, std::vector<size_t> (a.size(), 1)), std::vector<Bytes> { a });
}

TEST (RawMidiByteStream, drops_a_sysex_without_an_end_in_sight_and_goes_on)
{
    const Bytes identity { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 };
    Bytes stream { 0xF0 };
    stream.resize (sim::MidiByteStream::maxSysexBytes + 10, 0x01);
    stream.push_back (0xF7);
    stream.insert (stream.end(), identity.begin(), identity.end());

    EXPECT_EQ (feed (stream, { 4096, 4096 }), std::vector<Bytes> { identity });
}
