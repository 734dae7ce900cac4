#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce
{
    // The framework's own step of its message loop (juce_events): delivers
    // what is pending and tells whether there was anything.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testing_support
{
    void deliverAll()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || ! mm->isThisTheMessageThread() || mm->hasStopMessageBeenSent())
            return;

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    bool pumpUntil (const std::function<bool()>& predicate, int safetyLimitMs)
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
} // namespace testing_support
