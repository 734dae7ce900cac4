#include "midi/Clock.h"

namespace midi
{
    RealClock::RealClock (double timeScale)
        : scale (timeScale > 0.0 ? timeScale : 1.0)
        , start (juce::Time::getMillisecondCounterHiRes())
    {
    }

    double RealClock::now()
    {
        return (juce::Time::getMillisecondCounterHiRes() - start) / scale;
    }

    int RealClock::scaled (int milliseconds) const
    {
        return juce::roundToInt (milliseconds * scale);
    }

    void RealClock::sleep (int milliseconds)
    {
        if (milliseconds > 0)
            juce::Thread::sleep (scaled (milliseconds));
    }

    bool RealClock::wait (juce::WaitableEvent& event, int milliseconds)
    {
        return event.wait (milliseconds < 0 ? -1 : scaled (milliseconds));
    }
} // namespace midi
