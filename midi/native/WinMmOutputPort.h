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

    /** Opens WinMM output `id` as a port, or nullptr when the driver refuses
        or does not answer within 250 ms.

        Every driver call is made by the port's one sender thread ("MIDI
        output"); the caller waits for it through the clock, at most 250 ms a
        call and winMmSendLimitMilliseconds for a whole SysEx send. A call
        past its limit fails the send and gives the port up: its state is
        kept for the process, and the sender thread closes the port once the
        call returns, so that it can be opened again. midiOutReset is called
        only while a buffer is with the driver, since a reset sends every
        channel's all-notes-off and reset-all-controllers to the device.

        Threads: the port's caller (one at a time), the sender thread, and the
        driver's callback, which only marks a header handed back. The clock
        must outlive the port; the sender thread never uses it. */
    std::unique_ptr<OutputPort> openWinMmOutput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id);
} // namespace midi
