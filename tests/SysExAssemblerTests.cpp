// Joining the pieces a MIDI driver hands on into whole SysEx messages. In
// fwtests.

#include "midi/SysExAssembler.h"
#include "support/FakeMidi.h"

#include <gtest/gtest.h>

using testing_support::Bytes;

namespace
{
    /** Feeds the pieces, resetting where a piece is empty (as a driver's
        error does), and returns every whole message in order. */
    std::vector<Bytes> assembled (const std::vector<Bytes>& pieces)
    {
        midi::SysExAssembler assembler;
        std::vector<Bytes> messages;
        for (const auto& piece : pieces)
        {
            if (piece.empty())
                assembler.reset();
            for (auto byte : piece)
                if (assembler.add (byte))
                    messages.emplace_back (assembler.message().begin(), assembler.message().end());
        }
        return messages;
    }
} // namespace

TEST (SysExAssembler, hands_on_whole_messages_only_whatever_the_pieces_and_never_splices_two)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> pieces;
        std::vector<Bytes> messages;
    };
    const std::vector<Case> cases {
        { "one piece", { { 0xf0, 0x00, 0x6e, 0xf7 } }, { { 0xf0, 0x00, 0x6e, 0xf7 } } },
        { "three pieces", { { 0xf0, 0x00 }, { 0x6e }, { 0x2a, 0xf7 } }, { { 0xf0, 0x00, 0x6e, 0x2a, 0xf7 } } },
        { "clock inside", { { 0xf0, 0x01, 0xf8, 0x02, 0xf7 } }, { { 0xf0, 0x01, 0x02, 0xf7 } } },
        { "a note cuts it off", { { 0xf0, 0x01, 0x90, 0x40, 0x7f, 0xf7 } }, {} },
        { "tail without a start", { { 0x01, 0x02, 0xf7, 0xf0, 0x03, 0xf7 } }, { { 0xf0, 0x03, 0xf7 } } },
        { "a reset between a message's pieces", { { 0xf0, 0x01, 0x02 }, {}, { 0x03, 0xf7 }, { 0xf0, 0x04, 0xf7 } }, { { 0xf0, 0x04, 0xf7 } } },
        { "two in one piece", { { 0xf0, 0x01, 0xf7, 0xf0, 0x02, 0xf7 } }, { { 0xf0, 0x01, 0xf7 }, { 0xf0, 0x02, 0xf7 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (assembled (c.pieces), c.messages);
    }
}
