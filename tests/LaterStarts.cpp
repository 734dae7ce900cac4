// A later start of the program asks the running window to come forward
// through a datagram socket in the user's private runtime directory.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "app/Platform.h"
#include "support/MessagePump.h"

#if JUCE_LINUX

 #include <cstdlib>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <unistd.h>

using testing_support::pumpUntil;

namespace
{
    /** A runtime directory of the test's own, named by XDG_RUNTIME_DIR
        while the fixture lives. */
    struct LaterStarts : ::testing::Test
    {
        LaterStarts()
        {
            directory.createDirectory();
            if (const auto* before = std::getenv ("XDG_RUNTIME_DIR"))
                previous = before;
            setenv ("XDG_RUNTIME_DIR", directory.getFullPathName().toRawUTF8(), 1);
            chmod (directory.getFullPathName().toRawUTF8(), 0700);
        }

        ~LaterStarts() override
        {
            if (previous.isNotEmpty())
                setenv ("XDG_RUNTIME_DIR", previous.toRawUTF8(), 1);
            else
                unsetenv ("XDG_RUNTIME_DIR");
            directory.deleteRecursively();
        }

        juce::File socketFile() const { return directory.getChildFile ("fwupdater-window"); }

        /** Sends bytes to the socket as any program of this user could. */
        void sendRaw (const void* bytes, size_t size) const
        {
            const int fd = socket (AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            socketFile().getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
            EXPECT_EQ (sendto (fd, bytes, size, 0, (const sockaddr*) &address, sizeof (address)), (ssize_t) size);
            close (fd);
        }

        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File directory { juce::File::createTempFile ("runtime") };
        juce::String previous;
        int cameForward = 0;
    };
} // namespace

TEST_F (LaterStarts, a_later_start_brings_the_window_forward_and_no_other_datagram_does)
{
    auto listener = app::listenForLaterStarts ([this] { ++cameForward; });
    ASSERT_NE (listener, nullptr);

    // What a later start sends.
    app::askRunningInstanceToComeForward();
    ASSERT_TRUE (pumpUntil ([this] { return cameForward == 1; }));

    // Anything else, from whoever may write there, changes nothing.
    for (const juce::String junk : { "X", "FF", "F\n" })
        sendRaw (junk.toRawUTF8(), (size_t) junk.getNumBytesAsUTF8());
    sendRaw ("", 0);
    EXPECT_FALSE (pumpUntil ([this] { return cameForward != 1; }, 300));

    // The socket goes with the listener.
    listener.reset();
    EXPECT_FALSE (socketFile().exists());
    app::askRunningInstanceToComeForward();
}

TEST_F (LaterStarts, does_not_listen_in_a_runtime_directory_others_may_enter)
{
    chmod (directory.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (app::listenForLaterStarts ([this] { ++cameForward; }), nullptr);
    EXPECT_FALSE (socketFile().exists());
}

#endif
