#pragma once

// The Windows output port: a SysEx send, its limit and the port given up
// when the driver does not let go. Entered by the port's owner (the
// Downloader's worker, or whichever thread searches), by the port's own
// thread ("MIDI output"), which makes every driver call, and by the
// driver's callback, which only wakes that thread.

#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "midi/native/WinMmPortThread.h"

namespace midi
{
namespace winmm
{
    /** Opens WinMM's output of this device id: null when the driver
        refuses it, or has not answered within callLimitMs (the port's
        thread then closes it again once the driver returns).

        A SysEx send hands the message to the port's thread, which
        prepares the header, calls midiOutLongMsg and waits for the driver
        to hand the header back; the sender waits at most
        sendLimitMilliseconds for all of it. A send that fails on its limit
        gives the port up: it sends nothing more, and its thread, once the
        driver has returned, resets it (only then is a buffer outstanding),
        unprepares the header and closes it, keeping for the process what
        the driver still holds. A port whose sends all completed is closed
        without a reset: nothing goes to the device but what was sent. */
    std::unique_ptr<OutputPort> openOutput (const WinMmFunctions& functions, std::shared_ptr<ClockLink> clock, UINT id);
} // namespace winmm
} // namespace midi
