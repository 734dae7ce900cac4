// The pedal's SysEx protocol: the requests byte for byte, which incoming
// messages count, the payload's unpacking and the version text. In fwtests.

#include "midi/Protocol.h"
#include "support/FakeMidi.h"

#include <gtest/gtest.h>

using namespace midi::protocol;
using testing_support::arrayOf;
using testing_support::Bytes;
using testing_support::bytesOf;

namespace
{
    // 00 6E 2A 00 39 followed by a reply command and the payload.
    Bytes replyData (const Bytes& payload)
    {
        // Built whole in one go: GCC 12 at -O2 takes an insert after an
        // initialiser list for a write past its end (-Warray-bounds).
        const Bytes header { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x02 };
        // The result has neither F0 nor F7, as in the data part of a SysEx message, and the
        // payload begins at index 6.
        Bytes data;
        data.reserve (header.size() + payload.size());
        data.insert (data.end(), header.begin(), header.end());
        data.insert (data.end(), payload.begin(), payload.end());
        return data;
    }
} // namespace

TEST (Requests, are_composed_byte_for_byte_in_short_and_long_form)
{
    struct Case
    {
        const char* what;
        // Filled when the table is built, so each request is composed before the first comparison.
        juce::Array<juce::uint8> composed;
        Bytes expected;
    };

    // The identity request is a complete message with F0 and F7, while the version and finish
    // requests are just the data between them. The long form adds 00 66 77 after the command. A
    // MIDI id goes out high byte first, so 0x0102 becomes 01 02.
    const Case cases[] {
        { "identity, short", identityRequest (0x0039, RequestForm::shortForm), { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0xf7 } },
        { "identity, long", identityRequest (0x0039, RequestForm::longForm), { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0x00, 0x66, 0x77, 0xf7 } },
        { "identity, high byte first", identityRequest (0x0102, RequestForm::shortForm), { 0xf0, 0x00, 0x6e, 0x2a, 0x01, 0x02, 0x00, 0xf7 } },
        { "version, short", versionRequestData (0x00, 0x39, RequestForm::shortForm), { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03 } },
        { "version, long", versionRequestData (0x00, 0x39, RequestForm::longForm), { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03, 0x00, 0x66, 0x77 } },
        { "version, other id", versionRequestData (0x01, 0x02, RequestForm::shortForm), { 0x00, 0x6e, 0x2a, 0x01, 0x02, 0x03 } },
        { "finish", finishRequestData (0x00, 0x39), { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x55 } },
    };

    // The case's name is printed on failure, as the bytes alone would not tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (c.composed), c.expected) << c.what;
}

TEST (IncomingMessage, counts_only_with_the_makers_header_and_the_current_midi_id)
{
    struct Case
    {
        const char* what;
        Bytes message;
        Incoming expected;
    };

    // To count, a message needs F0, the maker's 00 6E 2A, both id bytes and a command. The command
    // 01, 53 or 54 selects its own kind, and the others tried here, 00, 02 and 03, are plain
    // replies. A closing F7 may be absent, but it must never be taken for the command, as the row
    // with five data bytes checks.
    const Case cases[] {
        { "identity reply", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0xf7 }, Incoming::identityReply },
        { "identity reply with arguments", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0x05, 0x06, 0xf7 }, Incoming::identityReply },
        { "erase done", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x53, 0xf7 }, Incoming::eraseDone },
        { "package acknowledgement", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x54, 0xf7 }, Incoming::packageAck },
        { "version reply", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03, 0x00, 0x01, 0x30, 0x02, 0x10, 0xf7 }, Incoming::reply },
        { "reply with six data bytes", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x02, 0xf7 }, Incoming::reply },
        { "command 00 is a reply too", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0xf7 }, Incoming::reply },
        { "no closing F7", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01 }, Incoming::identityReply },
        { "foreign maker", { 0xf0, 0x00, 0x6e, 0x2b, 0x00, 0x39, 0x01, 0xf7 }, Incoming::ignored },
        { "one-byte maker id", { 0xf0, 0x41, 0x00, 0x39, 0x01, 0x00, 0x00, 0xf7 }, Incoming::ignored },
        { "other MIDI id, low byte", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x3a, 0x01, 0xf7 }, Incoming::ignored },
        { "other MIDI id, high byte", { 0xf0, 0x00, 0x6e, 0x2a, 0x01, 0x39, 0x01, 0xf7 }, Incoming::ignored },
        { "five data bytes", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0xf7 }, Incoming::ignored },
        { "five data bytes, no F7", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39 }, Incoming::ignored },
        { "first byte not F0", { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0xf7 }, Incoming::ignored },
        { "note on", { 0x90, 0x3c, 0x40 }, Incoming::ignored },
        { "empty SysEx", { 0xf0, 0xf7 }, Incoming::ignored },
        { "lone F0", { 0xf0 }, Incoming::ignored },
        { "nothing", {}, Incoming::ignored },
    };

    for (const auto& c : cases)
        EXPECT_EQ (classify (c.message.data(), (int) c.message.size(), 0x0039), c.expected) << c.what;

    // A null pointer must be turned away even with a size that would be long enough.
    EXPECT_EQ (classify (nullptr, 8, 0x0039), Incoming::ignored);
}

TEST (IncomingMessage, is_judged_only_by_the_bytes_it_is_given)
{
    // A complete identity reply, handed over cut after five data bytes: the
    // bytes beyond the size must not make it count.
    const Bytes buffer { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0xf7 };
    // Six bytes are F0 and five data bytes, so the command is cut off. With seven the command 01
    // is included, and that is enough without the F7.
    EXPECT_EQ (classify (buffer.data(), 6, 0x0039), Incoming::ignored);
    EXPECT_EQ (classify (buffer.data(), 7, 0x0039), Incoming::identityReply);
}

TEST (Payload, unpacks_seven_bytes_out_of_every_eight)
{
    struct Case
    {
        const char* what;
        Bytes sysexData;
        Bytes expected;
    };

    // Each group is one byte of high bits followed by up to seven low parts. Bit 6 belongs to the
    // first of them and bit 0 to the seventh. In the third row 01 turns the seventh byte 07 into
    // 87, and in the next group 40 turns 11 into 91. The row with 08 cannot show this order,
    // because bit 3 is the fourth byte's counted from either end.
    const Case cases[] {
        { "one short group", replyData ({ 0x00, 0x01, 0x30, 0x02, 0x10 }), { 0x01, 0x30, 0x02, 0x10 } },
        { "high bit of the fourth byte", replyData ({ 0x08, 0x01, 0x30, 0x02, 0x10 }), { 0x01, 0x30, 0x02, 0x90 } },
        { "second group cut after one byte", replyData ({ 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x11 }), { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87, 0x91 } },
        { "all high bits", replyData ({ 0x7f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 }), { 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86 } },
        { "trailing high-bits byte yields nothing", replyData ({ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x7f }), { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 } },
        { "empty payload", replyData ({}), {} },
        { "only a high-bits byte", replyData ({ 0x7f }), {} },
        { "shorter than the header", { 0x00, 0x6e, 0x2a }, {} },
        { "nothing", {}, {} },
    };

    // Data shorter than the six header bytes must give an empty result, just as an empty payload
    // does.
    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (unpackPayload (arrayOf (c.sysexData))), c.expected) << c.what;
}

TEST (VersionText, is_the_number_or_the_text_or_no_answer)
{
    struct Case
    {
        const char* what;
        Bytes payload;
        bool numeric;
        // No value means no usable answer, which is different from an empty string: a text that
        // consists of its closing zero is a valid, empty version.
        std::optional<juce::String> expected;
    };

    // A number is the first four unpacked bytes, low byte first and signed. 01 30 02 10 is
    // 0x10023001, or 268578817; with the fourth byte's high bit set it is 0x90023001, or
    // -1878904831. Fewer than four bytes give no answer. A text ends at its first zero, so the 39
    // after it is dropped, and without a zero there is no answer. In the last row 20 sets the
    // second byte's high bit and 42 becomes C2, which is not valid UTF-8 before a zero, so each
    // byte becomes one character.
    const Case cases[] {
        { "the image's identifier", { 0x00, 0x01, 0x30, 0x02, 0x10 }, true, juce::String ("268578817") },
        { "negative", { 0x08, 0x01, 0x30, 0x02, 0x10 }, true, juce::String ("-1878904831") },
        { "all ones", { 0x78, 0x7f, 0x7f, 0x7f, 0x7f }, true, juce::String ("-1") },
        { "zero", { 0x00, 0x00, 0x00, 0x00, 0x00 }, true, juce::String ("0") },
        { "bytes past the fourth are not read", { 0x00, 0x01, 0x30, 0x02, 0x10, 0x55 }, true, juce::String ("268578817") },
        { "three bytes", { 0x00, 0x01, 0x30, 0x02 }, true, std::nullopt },
        { "empty payload", {}, true, std::nullopt },
        { "text up to the zero", { 0x00, 0x31, 0x2e, 0x32, 0x00, 0x39 }, false, juce::String ("1.2") },
        { "empty text", { 0x00, 0x00 }, false, juce::String() },
        { "text without a zero", { 0x00, 0x31, 0x2e, 0x32 }, false, std::nullopt },
        { "text of an empty payload", {}, false, std::nullopt },
        { "bytes that are not UTF-8 kept one by one", { 0x20, 0x41, 0x42, 0x00 }, false, juce::String::charToString (0x41) + juce::String::charToString (0xc2) },
    };

    // The optionals are compared whole, so a missing answer matches just std::nullopt and not an
    // empty text.
    for (const auto& c : cases)
        EXPECT_EQ (versionText (arrayOf (replyData (c.payload)), c.numeric), c.expected) << c.what;
}
