#pragma once

#include "model/Firmware.h"

#include <vector>

namespace testing_support
{
    using Bytes = std::vector<juce::uint8>;

    /** The image the updater carries, cut into its messages as the Model
        cuts it: 517 messages, an erase message, 515 data messages of 590
        payload bytes and a last message whose 7 bytes are the trailer (the
        payload sum modulo 16384, then the identifier). */
    inline std::vector<Bytes> pedalImage()
    {
        std::vector<Bytes> image;
        for (const auto& m : model::messagesOf (FirmwareClass()))
            image.emplace_back (m.begin(), m.end());
        return image;
    }
} // namespace testing_support
