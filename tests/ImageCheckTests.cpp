// The build's image check against the table of malformed images
// (ImageToolCases.h) and the real image. In fwtests; tests/tools runs the
// embedding tool on the same table.

#include <gtest/gtest.h>

#include "ImageCheck.h"
#include "ImageCheckCases.h"

#include "model/Firmware.h"

#include <vector>

using imagecheck::findFirstFault;

namespace
{
    std::vector<std::uint8_t> realImage()
    {
        FirmwareClass firmware;
        return { firmware.getData(), firmware.getData() + firmware.getSize() };
    }

    /** Offset of the first payload byte of data message n (1 to 515) in the real image. */
    std::size_t payloadOf (std::size_t message) { return 9 + (message - 1) * 599 + 8; }

    constexpr std::size_t lastMessage = 308510 - 16;
} // namespace

TEST (ImageCheck, refuses_each_malformed_image_of_the_table_naming_its_first_fault)
{
    for (const auto& c : image_tool_cases::malformedImages())
    {
        SCOPED_TRACE (c.name);
        const auto fault = findFirstFault (c.bytes, c.expectedSize, c.expectedCount);

        EXPECT_TRUE (fault.found);
        EXPECT_EQ (fault.messageIndex, c.messageIndex);
        EXPECT_EQ (fault.offset, c.offset);
        EXPECT_EQ (fault.what, c.what);
    }
}

TEST (ImageCheck, accepts_the_sound_sample_and_the_real_image)
{
    using namespace image_tool_cases;
    EXPECT_FALSE (findFirstFault (soundImage(), soundSize, soundCount).found);
    EXPECT_FALSE (findFirstFault (realImage(), 308510, 517).found);
}

TEST (ImageCheck, names_message_and_absolute_offset_of_a_fault_deep_in_the_real_image)
{
    struct Case
    {
        std::size_t offset;
        std::uint8_t value;
        std::size_t messageIndex;
        std::size_t faultOffset;
        const char* what;
    };

    const std::vector<Case> cases {
        { payloadOf (300) + 17, 0x80, 300, payloadOf (300) + 17, "data byte 0x80 is 0x80 or more" },
        { payloadOf (200) + 100, 0xF7, 200, payloadOf (200) + 100, "stray F7 or a byte between two messages: this F7 is followed by 0x6A, not by F0" },
        { payloadOf (515) + 589, 0xF7, 516, payloadOf (515) + 590, "stray F7 between two messages" },
        { lastMessage + 5, 0x38, 516, lastMessage + 5, "MIDI id 0x0038 differs from the first message's 0x0039" },
        { 308509, 0x10, 516, lastMessage, "no F7 before the end of the image (16 bytes after the last F7)" },
    };

    for (const auto& c : cases)
    {
        auto image = realImage();
        image[c.offset] = c.value;
        const auto fault = findFirstFault (image, 308510, 517);

        EXPECT_EQ (imagecheck::describe (fault), imagecheck::describe ({ true, c.messageIndex, c.faultOffset, c.what }));
    }
}
