#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** Checks that a firmware image is a plain run of complete SysEx messages
    that the updater can send as they stand.

    Plain C++ without JUCE: the build's embedding tool and the tests use it.
*/
namespace imagecheck
{
    /** The pedal maker's three-byte SysEx manufacturer id, bytes 1 to 3 of every message. */
    constexpr std::uint8_t makerId[3] = { 0x00, 0x6E, 0x2A };

    /** The first fault of an image; found is false for a sound image. */
    struct Fault
    {
        bool found = false;
        std::size_t messageIndex = 0; ///< 0-based index of the message the fault is in (or would be in)
        std::size_t offset = 0;       ///< byte offset of the fault from the start of the image
        std::string what;
    };

    /** Looks for the first fault, in image order: every message F0, maker id,
        the first message's MIDI id, data bytes below 0x80, F7; no F7 elsewhere,
        nothing before the first message, between two messages or after the
        last. Then the size and the number of messages are compared with the
        expected ones.
    */
    Fault findFirstFault (const std::vector<std::uint8_t>& image, std::size_t expectedSize, std::size_t expectedMessageCount);

    /** "message 12 at byte offset 7196: ..." */
    std::string describe (const Fault& fault);
} // namespace imagecheck
