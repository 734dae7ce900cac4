/*
 * Keeps each thread's notifier in thread_local storage, which destroys it at exit.
 */
#include "support/native/ThreadEnd.h"

namespace testing_support
{
    ThreadEndNotifier& notifierOfCallingThread()
    {
        thread_local ThreadEndNotifier threadEndNotifier;
        return threadEndNotifier;
    }
} // namespace testing_support
