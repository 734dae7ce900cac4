// The embedded firmware image: what it describes, its bytes against the
// image file, and its cut into messages. In fwtests, in process.

#include <gtest/gtest.h>

#include "ImageCheck.h"
#include "model/Firmware.h"

#include <numeric>
#include <vector>

namespace
{
    /** The image cut into its messages, as the Model cuts it. */
    std::vector<std::vector<juce::uint8>> cut (const FirmwareBaseClass& image)
    {
        std::vector<std::vector<juce::uint8>> messages;
        // Copies each message into a vector of its own, so the tests can index it and compare it
        // whole with ==.
        for (const auto& m : model::messagesOf (image))
            messages.emplace_back (m.begin(), m.end());
        return messages;
    }
} // namespace

TEST (FirmwareImage, describes_the_embedded_Halden55_1_0_8_image)
{
    const FirmwareClass firmware;

    EXPECT_EQ (firmware.getProductName(), "Halden55");
    EXPECT_EQ (firmware.getVersion(), "1.0.8");
    EXPECT_EQ (firmware.getIdentifier(), 0x10023001);
    EXPECT_EQ (juce::String::formatted ("%d", firmware.getIdentifier()), "268578817");
    EXPECT_EQ (firmware.getSize(), 308510);
    EXPECT_NE (firmware.getData(), nullptr);
    EXPECT_EQ (firmware.getTag(), 0);
}

TEST (FirmwareImage, embeds_the_image_file_byte_for_byte)
{
    const FirmwareClass firmware;
    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (FW_IMAGE_FILE).loadFileAsData (file)) << FW_IMAGE_FILE;

    ASSERT_EQ (file.getSize(), (size_t) firmware.getSize());
    EXPECT_TRUE (file.matches (firmware.getData(), (size_t) firmware.getSize()));
}

TEST (FirmwareImage, cuts_into_517_messages_with_the_lengths_and_ids_of_the_layout)
{
    const FirmwareClass firmware;
    const auto messages = cut (firmware);

    // The lengths add up to the image size: 9 + 515 x 599 + 16 = 308510. A wrong count stops the
    // test here, before front() and back() could be called on an empty list.
    ASSERT_EQ (messages.size(), 517u);
    EXPECT_EQ (messages.front(), (std::vector<juce::uint8> { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x51, 0x01, 0xF7 }));
    EXPECT_EQ (messages.back().size(), 16u);

    for (size_t i = 1; i < messages.size(); ++i)
    {
        const auto& m = messages[i];
        const auto expectedLength = i < 516 ? 599u : 16u;
        // Messages 1 to 515 carry 0x00 in the eighth byte, message 516 carries 0x01.
        const std::vector<juce::uint8> header { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, (juce::uint8) (i < 516 ? 0x00 : 0x01) };

        // Fatal on a mismatch, since the header comparison below reads eight bytes from m without
        // checking its end.
        ASSERT_EQ (m.size(), expectedLength) << "message " << i;
        EXPECT_TRUE (std::equal (header.begin(), header.end(), m.begin())) << "message " << i;
        EXPECT_EQ (m.back(), 0xF7) << "message " << i;
    }

    EXPECT_EQ (firmware.getData()[4] * 256 + firmware.getData()[5], 0x0039);

    const std::vector<std::uint8_t> bytes (firmware.getData(), firmware.getData() + firmware.getSize());
    EXPECT_EQ (imagecheck::describe (imagecheck::findFirstFault (bytes, 308510, 517)), "no fault");
}

// The simulated pedal, like the real one, trusts the image only when the last
// message's seven bytes match what came before them.
TEST (FirmwareImage, ends_with_the_checksum_of_all_payload_and_the_packed_identifier)
{
    const FirmwareClass firmware;
    const auto messages = cut (firmware);
    ASSERT_EQ (messages.size(), 517u);

    unsigned sum = 0;
    // Adds up the 590 bytes between the eight-byte header and the closing 0xF7 of messages 1 to
    // 515. Message 0 and the last message stay out of the sum.
    for (size_t i = 1; i < 516; ++i)
        sum = std::accumulate (messages[i].begin() + 8, messages[i].end() - 1, sum);

    const auto& p = messages.back();
    // The sum is stored modulo 16384 as two seven-bit halves, low half first: a sum of 20000 would
    // leave 3616, held as p[8] = 32 and p[9] = 28, since 28 x 128 + 32 = 3616.
    EXPECT_EQ ((unsigned) (p[8] | p[9] << 7), sum % 16384);

    juce::uint32 identifier = 0;
    // p[10] holds the top bits of the four bytes after it, from bit 6 for p[11] down to bit 3 for
    // p[14]. The restored bytes join lowest first: 0x01, 0x30, 0x02, 0x10 give 0x10023001.
    for (int i = 0; i < 4; ++i)
        identifier |= (juce::uint32) (p[11 + i] | ((p[10] >> (6 - i)) & 1) << 7) << (8 * i);

    EXPECT_EQ (identifier, 0x10023001u);
    // Compares the raw bytes as well, because the loop above does not read bits 0 to 2 and bit 7
    // of p[10].
    EXPECT_EQ (std::vector<juce::uint8> (p.begin() + 10, p.end() - 1), (std::vector<juce::uint8> { 0x00, 0x01, 0x30, 0x02, 0x10 }));
}

TEST (FirmwareDescriptor, base_reports_no_bytes_until_a_derived_class_sets_them_and_keeps_its_setters)
{
    // The negative identifier must come back unchanged, so it has to stay signed.
    FirmwareBaseClass base ("Other", "2.0", -5);

    EXPECT_EQ (base.getData(), nullptr);
    EXPECT_EQ (base.getSize(), 0);
    EXPECT_EQ (base.getTag(), 0);
    EXPECT_EQ (base.getIdentifier(), -5);

    base.setTag (7);
    base.setProductName ("Renamed");
    EXPECT_EQ (base.getTag(), 7);
    EXPECT_EQ (base.getProductName(), "Renamed");
    EXPECT_EQ (base.getVersion(), "2.0");
}
