// The single-instance lock on Linux: an abstract socket name, which any
// process may bind.

#include "InstanceLockTests.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool InstanceLock::holderCameForward()
{
    return testing_support::pumpUntil ([this] { return cameForward == 1; });
}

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
