#pragma once

#include "support/ManualClock.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <thread>
#include <vector>

namespace testing_support
{
    /** Tells every clock a thread has blocked in that the thread has
        ended, from the thread's own exit (ManualClock.cpp). */
    struct ThreadEndNotifier
    {
        ~ThreadEndNotifier();

        std::vector<std::weak_ptr<ManualClock::State>> clocks;
        const std::thread::id thread = std::this_thread::get_id();
        const juce::Thread::ThreadID juceThread = juce::Thread::getCurrentThreadId();
    };

    /** The calling thread's notifier, made at the first call and destroyed
        at the thread's exit; one file per system (ThreadEnd_<system>.cpp). */
    ThreadEndNotifier& notifierOfCallingThread();
} // namespace testing_support
