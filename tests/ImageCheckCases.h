#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** The table of malformed images the image check must refuse. Plain C++: the
    GoogleTest table runs the check on it directly, and a CTest test writes
    each image to a file and runs the build's embedding tool on it. */
namespace image_tool_cases
{
    struct MalformedImage
    {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::size_t expectedSize;
        std::size_t expectedCount;
        std::size_t messageIndex;
        std::size_t offset;
        std::string what;
    };

    /** Three messages, 32 bytes: erase at 0, a data message at 9, the last message at 21. */
    inline std::vector<std::uint8_t> soundImage()
    {
        return { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x51, 0x01, 0xF7,
                 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x00, 0x10, 0x20, 0x30, 0xF7,
                 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x01, 0x05, 0x06, 0xF7 };
    }

    constexpr std::size_t soundSize = 32;
    constexpr std::size_t soundCount = 3;

    inline std::vector<std::uint8_t> with (std::size_t offset, std::uint8_t value)
    {
        auto b = soundImage();
        b[offset] = value;
        return b;
    }

    inline std::vector<std::uint8_t> inserted (std::size_t offset, std::vector<std::uint8_t> bytes)
    {
        auto b = soundImage();
        b.insert (b.begin() + (std::ptrdiff_t) offset, bytes.begin(), bytes.end());
        return b;
    }

    inline std::vector<std::uint8_t> erased (std::size_t offset, std::size_t count)
    {
        auto b = soundImage();
        b.erase (b.begin() + (std::ptrdiff_t) offset, b.begin() + (std::ptrdiff_t) (offset + count));
        return b;
    }

    inline std::vector<MalformedImage> malformedImages()
    {
        return {
            { "empty", {}, soundSize, soundCount, 0, 0, "the image is empty" },
            { "first_byte_not_f0", with (0, 0x00), soundSize, soundCount, 0, 0, "the image does not begin with F0, it begins with 0x00" },
            { "byte_before_the_first_message", inserted (0, { 0x00 }), soundSize, soundCount, 0, 0, "the image does not begin with F0, it begins with 0x00" },
            { "stray_f7_between_messages", inserted (9, { 0xF7 }), soundSize, soundCount, 1, 9, "stray F7 between two messages" },
            { "stray_f7_inside_a_payload", with (18, 0xF7), soundSize, soundCount, 1, 18, "stray F7 or a byte between two messages: this F7 is followed by 0x30, not by F0" },
            { "byte_between_two_messages", inserted (21, { 0x00 }), soundSize, soundCount, 1, 20, "stray F7 or a byte between two messages: this F7 is followed by 0x00, not by F0" },
            { "data_byte_0x80", with (17, 0x80), soundSize, soundCount, 1, 17, "data byte 0x80 is 0x80 or more" },
            { "data_byte_0xFF_in_the_last_message", with (30, 0xFF), soundSize, soundCount, 2, 30, "data byte 0xFF is 0x80 or more" },
            { "message_without_its_f7", erased (20, 1), soundSize, soundCount, 1, 20, "F0 inside the message: it has no F7 of its own" },
            { "another_maker_id", with (23, 0x6F), soundSize, soundCount, 2, 23, "maker id 00 6F 2A is not the pedal maker's 00 6E 2A" },
            { "another_maker_id_in_the_first_message", with (1, 0x01), soundSize, soundCount, 0, 1, "maker id 01 6E 2A is not the pedal maker's 00 6E 2A" },
            { "another_midi_id_high_byte", with (13, 0x01), soundSize, soundCount, 1, 13, "MIDI id 0x0139 differs from the first message's 0x0039" },
            { "another_midi_id_low_byte", with (26, 0x3A), soundSize, soundCount, 2, 26, "MIDI id 0x003A differs from the first message's 0x0039" },
            { "bytes_after_the_last_f7", inserted (32, { 0x00, 0x01 }), soundSize, soundCount, 3, 32, "2 bytes after the last F7" },
            { "last_message_without_f7", erased (31, 1), soundSize, soundCount, 2, 21, "no F7 before the end of the image (10 bytes after the last F7)" },
            { "cut_off_message_at_the_end", inserted (32, { 0xF0, 0x00, 0x6E }), soundSize, soundCount, 3, 32, "no F7 before the end of the image (3 bytes after the last F7)" },
            { "message_too_short_for_its_ids", inserted (21, { 0xF0, 0x00, 0x6E, 0xF7 }), soundSize, soundCount, 2, 21, "the message ends after 4 bytes, too short for the maker id and the MIDI id" },
            { "longer_than_expected", soundImage(), soundSize - 1, soundCount, 2, 31, "the image holds 32 bytes, 31 expected" },
            { "shorter_than_expected", soundImage(), soundSize + 8, soundCount, 3, 32, "the image holds 32 bytes, 40 expected" },
            { "more_messages_than_expected", soundImage(), soundSize, soundCount - 1, 2, 21, "the image holds 3 messages, 2 expected" },
            { "fewer_messages_than_expected", soundImage(), soundSize, soundCount + 1, 3, 32, "the image holds 3 messages, 4 expected" },
        };
    }
} // namespace image_tool_cases
