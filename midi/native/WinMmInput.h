#pragma once

// The Windows input port: buffers for the driver, SysEx put together from
// its pieces, and the port closed in WinMM's order. Entered by the port's
// owner (open, start, stop, close), by the driver's callback, which only
// notes what came and wakes the port's thread, and by that thread ("MIDI
// input"), which makes every driver call and hands messages to the port
// layer's callback.

#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "midi/native/WinMmPortThread.h"

namespace midi
{
namespace winmm
{
    /** Opens WinMM's input of this device id with its buffers handed to the
        driver: null when the driver refuses it or has not answered within
        callLimitMs. Messages reach the callback on the port's thread,
        between start and stop. Closing follows WinMM's order (stop, reset,
        every buffer back, unprepare, close) on the port's thread; the
        closer waits at most callLimitMs, and where the driver keeps buffers
        longer the port's thread closes the port once they are back. */
    std::unique_ptr<InputPort> openInput (const WinMmFunctions& functions, std::shared_ptr<ClockLink> clock, UINT id,
                                          const juce::String& name, juce::MidiInputCallback* callback);
} // namespace winmm
} // namespace midi
