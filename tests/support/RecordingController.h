#pragma once

#include "message/Listeners.h"
#include "support/MessagePump.h"

#include <vector>

namespace testing_support
{
    /** Stands in for the Controller: keeps the type code of every message it
        receives, in delivery order. */
    struct RecordingController final : controller::ControllerIF
    {
        void processMessage (const message::BaseMessage& m) override
        {
            codes.push_back (m.type);
        }

        std::vector<int> codes;
    };
} // namespace testing_support
