#pragma once

// What the Windows platform (Platform_windows.cpp) shows its tests beyond
// app/Platform.h.
namespace app
{
    /** The console control handler routeEndRequestsToShutdown installs,
        for its test: asks the message thread to quit and, for the events
        after which the system ends the process as soon as the handler
        returns (close, log-off, shut-down), waits until endProcess has
        ended the process (it ends this thread), at most 10 s. True when
        the event was handled. Called by the system on a thread of its own. */
    int __stdcall handleConsoleControlEvent (unsigned long event);
} // namespace app
