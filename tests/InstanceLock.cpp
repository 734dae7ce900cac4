// The single-instance lock: one holder per name, a later start of the same
// user brings the holder's window forward, and a name held by something that
// is no updater keeps the updater from starting without being asked anything.
// In fwtests, in process; other users' starts are whole processes, in
// tests/process.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "app/Platform.h"
#include "support/MessagePump.h"

#if JUCE_LINUX
 #include <cstddef>
 #include <cstring>
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

using testing_support::pumpUntil;

namespace
{
    struct InstanceLock : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // A name of the test's own, so that no updater running beside it
        // takes part.
        const juce::String name { "fwtests lock " + juce::String (juce::Random::getSystemRandom().nextInt64()) };
        int cameForward = 0;
    };
} // namespace

TEST_F (InstanceLock, a_second_start_of_the_same_user_is_refused_and_brings_the_holder_forward_until_the_holder_ends)
{
    app::RunningInstance running;
    auto holder = app::takeInstanceLock (name, [this] { ++cameForward; }, running);
    ASSERT_NE (holder, nullptr);

    auto second = app::takeInstanceLock (name, {}, running);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (running.holder, app::RunningInstance::Holder::sameUser);
   #if JUCE_LINUX
    // (On Windows the request is the framework's broadcast, which passes
    // over the process that sends it.)
    ASSERT_TRUE (pumpUntil ([this] { return cameForward == 1; }));
   #endif

    // Ended, the holder leaves nothing that keeps the next start out.
    holder.reset();
    auto next = app::takeInstanceLock (name, {}, running);
    EXPECT_NE (next, nullptr);
}

#if JUCE_LINUX
TEST_F (InstanceLock, a_name_held_by_a_socket_that_does_not_answer_keeps_the_updater_out_as_an_unknown_holder)
{
    // Anyone may bind a free abstract name; here a stream socket that does
    // not listen, which takes no connection.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path + 1, name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8());
    const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + (size_t) name.getNumBytesAsUTF8());
    const int squatter = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ (bind (squatter, (const sockaddr*) &address, length), 0);

    app::RunningInstance running;
    running.holder = app::RunningInstance::Holder::sameUser;
    EXPECT_EQ (app::takeInstanceLock (name, {}, running), nullptr);
    EXPECT_EQ (running.holder, app::RunningInstance::Holder::unknown);

    close (squatter);

    EXPECT_NE (app::takeInstanceLock (name, {}, running), nullptr);
}
#endif
