#pragma once

#include "runtime/Clock.h"
#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"

namespace midi
{
    /** How long an input is given after midiInStart before a request goes out. */
    int winMmInputStartMilliseconds();

    /** Opens WinMM input `id` as a port named `name`, or nullptr when the
    driver refuses it or its buffers, or does not answer in time.

    Every call into the driver is made on the port's own thread ("MIDI
    input"), which the caller waits for through the clock, up to a limit:
    1 s for the open (midiInOpen, preparing and adding the buffers), 500 ms
    for midiInStart and for midiInStop, 1.5 s for the close (stop, reset,
    every buffer back, unprepare, close: WinMM's order). An input whose call
    or buffers are not back by then is given up: its state is kept for the
    process, and its thread closes it as soon as the driver lets it, so
    that the same run can open the device again.

    The driver's callback only hands what came over to that thread, which
    puts SysEx together, hands each message to `callback` (stamped with the
    clock's time) and gives the buffers back to the driver.

    The port is called from one thread at a time. The clock and the
    callback must outlive the port; neither is used once it has gone. */
    std::unique_ptr<InputPort> openWinMmInput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id, const juce::String& name, juce::MidiInputCallback* callback);
} // namespace midi
