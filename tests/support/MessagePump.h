#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace testing_support
{
    /** Deliveries counted by the recording listeners; deliverAll runs the
        loop until they stop changing. */
    inline std::atomic<int>& deliveryCounter()
    {
        static std::atomic<int> counter { 0 };
        return counter;
    }

    /** Runs the message loop (on the calling thread, which must be the
        message thread) until the predicate holds; false after the safety
        limit of real time, which a passing test never reaches. */
    inline bool pumpUntil (const std::function<bool()>& predicate, int safetyLimitMs = 10000)
    {
        auto* mm = juce::MessageManager::getInstance();
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) safetyLimitMs;

        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            mm->runDispatchLoopUntil (1);
        }
        return true;
    }

    /** Delivers everything queued, and what that posts in turn, until two
        rounds in a row bring no delivery to a recording listener. */
    inline void deliverAll()
    {
        int quietRounds = 0;

        while (quietRounds < 2)
        {
            const int before = deliveryCounter().load();
            auto marker = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([marker] { *marker = true; });
            pumpUntil ([marker] { return marker->load(); });
            quietRounds = deliveryCounter().load() == before ? quietRounds + 1 : 0;
        }
    }
} // namespace testing_support
