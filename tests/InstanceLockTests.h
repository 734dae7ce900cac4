#pragma once

// The single-instance lock's fixture, shared by its tests here and by each
// system's own (tests/linux, tests/windows).

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "app/Platform.h"
#include "support/MessagePump.h"

struct InstanceLock : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    // A name of the test's own, so that no updater running beside it
    // takes part.
    const juce::String name { "fwtests lock " + juce::String (juce::Random::getSystemRandom().nextInt64()) };
    int cameForward = 0;

    /** Whether the holder was asked to come forward by a start in this same
        process, as far as the system lets the test see it. */
    bool holderCameForward();
};
