#include "midi/Clock.h"

namespace midi
{
    RealClock::RealClock() : start (juce::Time::getMillisecondCounterHiRes()) {}

    double RealClock::now()
    {
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    void RealClock::sleep (int milliseconds)
    {
        if (milliseconds > 0)
            juce::Thread::sleep (milliseconds);
    }

    bool RealClock::wait (juce::WaitableEvent& event, int milliseconds)
    {
        return event.wait (milliseconds < 0 ? -1 : milliseconds);
    }
} // namespace midi
