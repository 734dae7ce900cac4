#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testing_support
{
    using Bytes = std::vector<juce::uint8>;

    /** A firmware image laid out as the pedal maker's images are, for tests
        that need one before (or without) the real image: 517 messages, an
        erase message, 515 data messages of 590 payload bytes and a last
        message whose 7 bytes are the trailer: the payload sum modulo 16384
        (low 7 bits first), then the identifier, little-endian, in 7-in-8
        packing. The payload is made up from the seed. */
    inline std::vector<Bytes> makePedalImage (juce::int32 identifier = 0x10023001, juce::uint16 midiId = 0x0039, juce::int64 seed = 1)
    {
        const Bytes header { 0xF0, 0x00, 0x6E, 0x2A, (juce::uint8) (midiId >> 8), (juce::uint8) (midiId & 0xFF) };
        const auto message = [&] (std::initializer_list<juce::uint8> command, const Bytes& payload)
        {
            Bytes m (header);
            m.insert (m.end(), command);
            m.insert (m.end(), payload.begin(), payload.end());
            m.push_back (0xF7);
            return m;
        };

        std::vector<Bytes> image { message ({ 0x51, 0x01 }, {}) };
        juce::Random random (seed);
        juce::uint32 sum = 0;

        for (int i = 0; i < 515; ++i)
        {
            Bytes payload (590);
            for (auto& b : payload)
            {
                b = (juce::uint8) random.nextInt (128);
                sum += b;
            }
            image.push_back (message ({ 0x52, 0x00 }, payload));
        }

        sum %= 16384;
        Bytes trailer { (juce::uint8) (sum & 0x7F), (juce::uint8) (sum >> 7), 0 };
        for (int k = 0; k < 4; ++k)
        {
            const auto byte = (juce::uint8) (((juce::uint32) identifier >> (8 * k)) & 0xFF);
            trailer[2] = (juce::uint8) (trailer[2] | ((byte & 0x80) != 0 ? 0x40 >> k : 0));
            trailer.push_back ((juce::uint8) (byte & 0x7F));
        }
        image.push_back (message ({ 0x52, 0x01 }, trailer));
        return image;
    }
} // namespace testing_support
