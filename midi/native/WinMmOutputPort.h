#pragma once

#include "runtime/Clock.h"
#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"

// A WinMM output as a port: every call into the driver made on the port's
// own sender thread, each within a limit. Entered by the port's caller (one
// thread at a time), the sender thread and the driver's callback.
namespace midi
{
    /** How long a SysEx message of this many bytes may take to go out before
    its send counts as failed. */
    double winMmSendLimitMilliseconds (int bytes);

    /** Opens WinMM output `id` as a port, or nullptr when the driver refuses or
    does not answer within 250 ms, the limit of every call into the driver
    but a SysEx message's (a short message, preparing or unpreparing a
    header, reset, close; a port's close takes at most that long, whatever
    it needs).

    Every call into the driver is made by the port's one sender thread
    ("MIDI output"), one at a time; the caller waits for it through the
    clock, at most the call's limit: for a SysEx message its whole send
    (the header prepared, the message queued and handed back) takes at most
    winMmSendLimitMilliseconds. A call that has not returned by its limit
    fails the send at once and gives the port up: it sends nothing more, its
    state is kept for the rest of the process, and when the call returns the
    sender thread closes the port (reset only while a buffer is still with
    the driver), so that it can be opened again. A clean close calls
    midiOutClose only: a reset would send every channel's all-notes-off and
    reset-all-controllers to the device.

    The port is called from one thread at a time; the driver's callback only
    marks a header handed back. The clock must outlive the port; the sender
    thread never uses it. */
    std::unique_ptr<OutputPort> openWinMmOutput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id);
} // namespace midi
