#pragma once

#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "runtime/Clock.h"

namespace midi
{
/** How long an input is given after midiInStart before a request goes out. */
int winMmInputStartMilliseconds();

/** Opens WinMM input `id` as a port named `name`, or nullptr when the
    driver refuses it or its buffers.

    The driver's callback assembles SysEx from pieces of any size and hands
    complete messages to `callback` at once, on the driver's thread; the
    buffers go back to the driver from the port's own thread ("MIDI input"),
    as WinMM forbids that inside its callback. Closing follows WinMM's order:
    stop, reset, wait until every buffer is back, unprepare, close.

    The port is called from one thread at a time. The clock and the
    callback must outlive the port. */
std::unique_ptr<InputPort> openWinMmInput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id, const juce::String& name, juce::MidiInputCallback* callback);
} // namespace midi
