#include "support/native/ThreadEnd.h"

#include <pthread.h>

namespace testing_support
{
    // MinGW's emulated thread-local storage may free a thread_local
    // object before its destructor runs at the thread's exit (the
    // destructor then reads freed memory): the notifier lives on the heap
    // instead, owned by a thread-specific key whose destructor ends it.
    ThreadEndNotifier& notifierOfCallingThread()
    {
        static const pthread_key_t key = [] {
            pthread_key_t k {};
            pthread_key_create (&k, [] (void* n) { delete static_cast<ThreadEndNotifier*> (n); });
            return k;
        }();

        auto* notifier = static_cast<ThreadEndNotifier*> (pthread_getspecific (key));
        if (notifier == nullptr)
        {
            notifier = new ThreadEndNotifier();
            pthread_setspecific (key, notifier);
        }
        return *notifier;
    }
} // namespace testing_support
