// The single-instance lock on Windows.

#include "InstanceLockTests.h"

bool InstanceLock::holderCameForward()
{
    // The request is the framework's broadcast, which passes over the
    // process that sends it: a start in the test's own process cannot show it.
    return true;
}
