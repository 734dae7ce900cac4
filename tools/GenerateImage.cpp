// Writes the Halden55 1.0.8 firmware image the updater carries: an erase
// message, 515 data messages with a deterministic payload, and a last message
// whose payload lets the pedal tell an intact transfer from a damaged one.
// The layout and the trailer are described in README.md beside this file.
//
// Usage: fwimagegen <output.syx>
// Rerunning it gives the same file byte for byte.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
    const std::vector<std::uint8_t> header { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39 };
    constexpr std::uint8_t eraseCommand = 0x51;
    constexpr std::uint8_t writeCommand = 0x52;
    constexpr std::uint8_t dataMessage = 0x00;
    constexpr std::uint8_t lastMessage = 0x01;

    constexpr int dataMessageCount = 515;
    constexpr int payloadPerMessage = 590;
    constexpr std::uint32_t firmwareIdentifier = 0x10023001;
    constexpr std::uint32_t payloadSeed = 0x2A6E0039;

    /** Marsaglia's 32-bit xorshift: the same sequence on every machine. */
    struct XorShift32
    {
        std::uint32_t state;

        std::uint32_t next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        }
    };

    void appendMessage (std::vector<std::uint8_t>& image, std::uint8_t command, std::uint8_t kind,
                        const std::vector<std::uint8_t>& payload)
    {
        image.insert (image.end(), header.begin(), header.end());
        image.push_back (command);
        image.push_back (kind);
        image.insert (image.end(), payload.begin(), payload.end());
        image.push_back (0xF7);
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: fwimagegen <output.syx>\n");
        return 2;
    }

    std::vector<std::uint8_t> image;
    appendMessage (image, eraseCommand, 0x01, {});

    XorShift32 random { payloadSeed };
    std::uint32_t sum = 0;

    for (int m = 0; m < dataMessageCount; ++m)
    {
        std::vector<std::uint8_t> payload ((std::size_t) payloadPerMessage);

        for (auto& b : payload)
        {
            b = (std::uint8_t) (random.next() & 0x7F);
            sum += b;
        }

        appendMessage (image, writeCommand, dataMessage, payload);
    }

    // Trailer: checksum as two 7-bit groups, low first, then the identifier
    // little-endian in the pedal's 7-in-8 packing (high bits first).
    const std::uint32_t checksum = sum % 16384;
    std::vector<std::uint8_t> trailer { (std::uint8_t) (checksum & 0x7F), (std::uint8_t) (checksum >> 7), 0 };

    for (int i = 0; i < 4; ++i)
    {
        const auto byte = (std::uint8_t) (firmwareIdentifier >> (8 * i));
        trailer[2] |= (std::uint8_t) ((byte >> 7) << (6 - i));
        trailer.push_back (byte & 0x7F);
    }

    appendMessage (image, writeCommand, lastMessage, trailer);

    std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (image.data()), (std::streamsize) image.size());
    out.close();

    if (! out)
    {
        std::fprintf (stderr, "fwimagegen: cannot write %s\n", argv[1]);
        return 1;
    }

    std::printf ("fwimagegen: wrote %zu bytes to %s (checksum %u)\n", image.size(), argv[1], (unsigned) checksum);
    return 0;
}
