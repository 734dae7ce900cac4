// Fuzz target: the check of a firmware image, which guards the build against
// a malformed image.
//
// Input: two bytes of expected message count (high byte first), then the
// image; the expected size is the image's own, so that the fuzzer reaches the
// count check too. The check must accept exactly the images that a plain
// reading of the rules accepts, and every fault it reports must point into
// the image.

#include "ImageCheck.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    /** The rules read plainly: complete messages end to end, each F0, the
        maker id, the first message's MIDI id, data bytes below 0x80, F7. */
    bool sound (const std::vector<std::uint8_t>& image, std::size_t expectedCount)
    {
        std::size_t count = 0, pos = 0;

        while (pos < image.size())
        {
            std::size_t end = pos + 1;
            while (end < image.size() && image[end] < 0x80)
                ++end;

            if (image[pos] != 0xF0 || end == image.size() || image[end] != 0xF7 || end + 1 - pos < 7)
                return false;

            for (int i = 0; i < 3; ++i)
                if (image[pos + 1 + (std::size_t) i] != imagecheck::makerId[i])
                    return false;

            if (image[pos + 4] != image[4] || image[pos + 5] != image[5])
                return false;

            ++count;
            pos = end + 1;
        }

        return count > 0 && count == expectedCount;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;

    const std::size_t expectedCount = (std::size_t) data[0] << 8 | data[1];
    const std::vector<std::uint8_t> image (data + 2, data + size);

    const auto fault = imagecheck::findFirstFault (image, image.size(), expectedCount);
    check (fault.found != sound (image, expectedCount));
    check (fault.offset <= image.size());
    check (! imagecheck::describe (fault).empty());

    // A size other than the expected one is always a fault.
    check (imagecheck::findFirstFault (image, image.size() + 1, expectedCount).found);

    return 0;
}
