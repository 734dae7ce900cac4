#pragma once

#include "support/RecordingListeners.h"

#include <functional>
#include <vector>

namespace testing_support
{
    /** Stands in for the Controller: keeps every message it receives, in
        delivery order, as type codes and in a delivery log (as "controller"),
        its own or one it shares with other recording listeners; a message
        the test answers itself (playing the Model, or a rule of the
        Controller's) is handed to `answers` first, and kept only where that
        returns false. Message thread. */
    struct RecordingController final : controller::ControllerIF
    {
        RecordingController() = default;
        explicit RecordingController (DeliveryLog& sharedLog)
            : log (sharedLog) {}

        void processMessage (const message::BaseMessage& m) override
        {
            if (answers && answers (m))
                return;
            codes.push_back (m.type);
            log.push_back ({ "controller", juce::Message::Ptr (const_cast<message::BaseMessage*> (&m)) });
        }

        std::function<bool (const message::BaseMessage&)> answers;
        std::vector<int> codes;
        DeliveryLog ownLog; // the log when none is shared
        DeliveryLog& log { ownLog };
    };
} // namespace testing_support
