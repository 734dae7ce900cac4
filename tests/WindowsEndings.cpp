// The Windows side of ending a run and of keeping the computer awake, as the
// platform does it (fwtests.exe, run under Wine by scripts/test-windows.sh).
// Elsewhere this file holds no test.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS

 #include "app/Platform.h"

 #include <windows.h>

namespace
{
    /** Delivers what is queued for a moment and tells whether a quit was asked for. */
    bool quitRequested()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }
} // namespace

TEST (WindowsEndings, ctrl_c_and_ctrl_break_are_handled_by_asking_the_message_thread_to_quit)
{
    for (const DWORD event : { (DWORD) CTRL_C_EVENT, (DWORD) CTRL_BREAK_EVENT })
    {
        // A loop of its own for each event: once stopped, a loop stays stopped.
        const juce::ScopedJuceInitialiser_GUI juce;
        EXPECT_TRUE (app::handleConsoleControlEvent (event)) << event << ": left to the default handler, which ends the process";
        EXPECT_TRUE (quitRequested()) << event;
    }

    // Events it does not know go on to the next handler.
    const juce::ScopedJuceInitialiser_GUI juce;
    EXPECT_FALSE (app::handleConsoleControlEvent (99));
    EXPECT_FALSE (quitRequested());
}

TEST (WindowsEndings, keeps_the_computer_awake_through_the_thread_execution_state_and_gives_it_back)
{
    // A call without ES_CONTINUOUS changes nothing lasting: it reads the state.
    const auto stateNow = [] { return SetThreadExecutionState (0) & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED); };

    juce::String whyNot;
    auto awake = app::keepComputerAwake (whyNot);
    ASSERT_NE (awake, nullptr) << whyNot;
    EXPECT_EQ (stateNow(), (EXECUTION_STATE) (ES_CONTINUOUS | ES_SYSTEM_REQUIRED));

    awake.reset();
    EXPECT_EQ (stateNow(), (EXECUTION_STATE) ES_CONTINUOUS);
}

#endif
