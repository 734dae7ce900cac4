#pragma once

// A WinMM input as a port: every call into the driver made on the port's own
// thread, each within a limit. Entered by the port's caller (one thread at a
// time), the port's thread and the driver's callback.

#include "runtime/Clock.h"
#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"

namespace midi
{
    /** How long an input is given after midiInStart before a request goes out. */
    int winMmInputStartMilliseconds();

    /** Opens WinMM input `id` as a port named `name`, or nullptr when the
        driver refuses it or its buffers, or does not answer in time.

        Every driver call is made on the port's own thread ("MIDI input"),
        which the caller waits for through the clock: 1 s for the open, 500 ms
        for midiInStart and midiInStop, 1.5 s for the close (stop, reset,
        every buffer back, unprepare, close: WinMM's order). An input whose
        call or buffers are not back by then is given up, kept for the
        process, and closed by its thread once the driver lets it.

        Threads: the port's caller (one at a time), the port's thread, and the
        driver's callback, which only hands what came over to the port's
        thread; that thread puts SysEx together and hands each message to
        `callback`. The clock and the callback must outlive the port; neither
        is used once it has gone. */
    std::unique_ptr<InputPort> openWinMmInput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id, const juce::String& name, juce::MidiInputCallback* callback);
} // namespace midi
