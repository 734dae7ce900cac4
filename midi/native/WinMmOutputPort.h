#pragma once

#include "midi/MidiService.h"
#include "midi/native/WinMmApi.h"
#include "runtime/Clock.h"

namespace midi
{
/** How long a SysEx message of this many bytes may take to go out before
    its send counts as failed. */
double winMmSendLimitMilliseconds (int bytes);

/** Opens WinMM output `id` as a port, or nullptr when the driver refuses.

    A SysEx send gives the driver a header and buffer of its own and waits,
    through the clock, until the driver hands them back, at most
    winMmSendLimitMilliseconds; the driver's call is made on a thread of its
    own ("MIDI output"), so that a call that blocks cannot hold the sender
    past the limit. On the limit the port is reset and the send fails; a
    header the driver still holds after the reset is kept for the rest of
    the process, and the port sends nothing more.

    The port is called from one thread at a time; the driver's callback only
    marks a header handed back. The clock must outlive the port. */
std::unique_ptr<OutputPort> openWinMmOutput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id);
} // namespace midi
