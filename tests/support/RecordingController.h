#pragma once

#include "support/RecordingListeners.h"

#include <vector>

namespace testing_support
{
    /** Stands in for the Controller: keeps every message it receives, in
        delivery order, as type codes and in a delivery log (as "controller"),
        its own or one it shares with other recording listeners. Message
        thread. */
    struct RecordingController final : controller::ControllerIF
    {
        RecordingController() = default;
        explicit RecordingController (DeliveryLog& sharedLog) : log (sharedLog) {}

        void processMessage (const message::BaseMessage& m) override
        {
            codes.push_back (m.type);
            log.push_back ({ "controller", juce::Message::Ptr (const_cast<message::BaseMessage*> (&m)) });
        }

        std::vector<int> codes;
        DeliveryLog ownLog; // the log when none is shared
        DeliveryLog& log { ownLog };
    };
} // namespace testing_support
