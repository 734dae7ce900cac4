/*
 * Walks a firmware image message by message and reports the first fault with its message index and
 * byte offset, or a Fault whose found flag is unset. Each message is checked for framing, data
 * bytes, length, maker id and a MIDI id equal to the first message's. Total size and message count
 * are compared only after the whole image has proved well formed, so a structural fault is
 * reported ahead of a wrong total. describe turns the result into text for the caller to print.
 */
#include "ImageCheck.h"

#include <algorithm>
#include <cstdio>

namespace imagecheck
{
    namespace
    {
        constexpr std::uint8_t sysexStart = 0xF0;
        constexpr std::uint8_t sysexEnd = 0xF7;

        /** F0, three maker bytes, two MIDI id bytes and F7. */
        constexpr std::size_t shortestMessage = 7;

        // Pads with zeros to at least the given digits and never cuts a longer value: hex (0x39,
        // 4) gives "0x0039".
        std::string hex (unsigned value, int digits)
        {
            char text[16];
            std::snprintf (text, sizeof (text), "0x%0*X", digits, value);
            return text;
        }

        /** "00 6E 2A" */
        std::string byteList (const std::vector<std::uint8_t>& image, std::size_t from, std::size_t count)
        {
            std::string text;
            // The caller must make sure that from + count stays within the image; nothing here
            // checks it. substr (2) drops the "0x" that hex puts in front.
            for (auto i = from; i < from + count; ++i)
                text += (text.empty() ? "" : " ") + hex (image[i], 2).substr (2);
            return text;
        }

        Fault fault (std::size_t messageIndex, std::size_t offset, std::string what)
        {
            return { true, messageIndex, offset, std::move (what) };
        }
    } // namespace

    Fault findFirstFault (const std::vector<std::uint8_t>& image, std::size_t expectedSize, std::size_t expectedMessageCount)
    {
        const auto size = image.size();

        if (size == 0)
            return fault (0, 0, "the image is empty");

        // Offsets of the messages accepted so far, in ascending order; its size is also the index
        // of the message being read.
        std::vector<std::size_t> starts;
        std::uint8_t midiHigh = 0, midiLow = 0;
        std::size_t pos = 0;

        // At the top of each pass, everything before pos is whole, accepted messages, so
        // image[pos] must be an F0.
        while (pos < size)
        {
            const auto index = starts.size();
            const auto first = image[pos];

            if (first != sysexStart)
            {
                if (index == 0)
                    return fault (0, 0, "the image does not begin with F0, it begins with " + hex (first, 2));

                // With no F7 left, the rest cannot hold the end of a message and is reported as
                // trailing bytes. Otherwise the byte is either an extra F7 or data cut off by an
                // early one; the latter is blamed on the previous message, whose index exists
                // because index 0 returned above.
                if (std::find (image.begin() + (std::ptrdiff_t) pos, image.end(), sysexEnd) == image.end())
                    return fault (index, pos, std::to_string (size - pos) + " bytes after the last F7");

                if (first == sysexEnd)
                    return fault (index, pos, "stray F7 between two messages");

                // The F7 before this byte ended the previous message too early.
                return fault (index - 1, pos - 1, "stray F7 or a byte between two messages: this F7 is followed by " + hex (first, 2) + ", not by F0");
            }

            auto end = pos + 1;

            for (; end < size && image[end] != sysexEnd; ++end)
            {
                // Tested before the general limit below, which F0 would also exceed, so that a
                // missing F7 gets its own wording.
                if (image[end] == sysexStart)
                    return fault (index, end, "F0 inside the message: it has no F7 of its own");

                if (image[end] >= 0x80)
                    return fault (index, end, "data byte " + hex (image[end], 2) + " is 0x80 or more");
            }

            if (end == size)
                return fault (index, pos, "no F7 before the end of the image (" + std::to_string (size - pos) + " bytes after the last F7)");

            // The length counts both F0 and F7: F0 00 6E 2A 00 F7 is 6 bytes and fails. Passing
            // this check is what makes the reads up to pos + 5 below stay inside the message.
            if (end + 1 - pos < shortestMessage)
                return fault (index, pos, "the message ends after " + std::to_string (end + 1 - pos) + " bytes, too short for the maker id and the MIDI id");

            for (std::size_t i = 0; i < 3; ++i)
                if (image[pos + 1 + i] != makerId[i])
                    return fault (index, pos + 1 + i, "maker id " + byteList (image, pos + 1, 3) + " is not the pedal maker's 00 6E 2A");

            // The first message sets the MIDI id that the later ones must repeat; no fixed value
            // is required here.
            if (index == 0)
            {
                midiHigh = image[pos + 4];
                midiLow = image[pos + 5];
            }
            else if (image[pos + 4] != midiHigh || image[pos + 5] != midiLow)
            {
                // Points at the high byte if that differs, otherwise at the low one, while the
                // text shows both ids whole.
                return fault (index, image[pos + 4] != midiHigh ? pos + 4 : pos + 5,
                              "MIDI id " + hex ((unsigned) image[pos + 4] << 8 | image[pos + 5], 4)
                                  + " differs from the first message's " + hex ((unsigned) midiHigh << 8 | midiLow, 4));
            }

            starts.push_back (pos);
            pos = end + 1;
        }

        const auto count = starts.size();

        if (size != expectedSize)
        {
            // Where the image and the expected size part: inside a message, or at the end.
            const auto offset = std::min (size, expectedSize);
            // upper_bound finds the first start beyond the offset, and the one before it is the
            // message containing it. With starts 0, 9 and 20, offset 12 gives 2 - 1 = 1. The first
            // start is 0, so the subtraction cannot go below zero. An image that is too short gets
            // count, the index of the message that would come next.
            const auto index = offset < size ? (std::size_t) (std::upper_bound (starts.begin(), starts.end(), offset) - starts.begin()) - 1
                                             : count;
            return fault (index, offset, "the image holds " + std::to_string (size) + " bytes, " + std::to_string (expectedSize) + " expected");
        }

        // Blames the first surplus message; count being larger guarantees that this start exists.
        if (count > expectedMessageCount)
            return fault (expectedMessageCount, starts[expectedMessageCount],
                          "the image holds " + std::to_string (count) + " messages, " + std::to_string (expectedMessageCount) + " expected");

        // Blames the first absent message, at the end of the image. The size matches by now, so
        // some messages must be longer than expected.
        if (count < expectedMessageCount)
            return fault (count, size, "the image holds " + std::to_string (count) + " messages, " + std::to_string (expectedMessageCount) + " expected");

        return {};
    }

    std::string describe (const Fault& f)
    {
        if (! f.found)
            return "no fault";

        // The index counts from zero, so the first message is printed as "message 0".
        return "message " + std::to_string (f.messageIndex) + " at byte offset " + std::to_string (f.offset) + ": " + f.what;
    }
} // namespace imagecheck
