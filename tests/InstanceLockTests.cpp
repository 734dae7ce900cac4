// The single-instance lock: one holder per name, a later start of the same
// user brings the holder's window forward, and a name held by something that
// is no updater keeps the updater from starting without being asked anything.
// In fwtests, in process; other users' starts are whole processes, in
// tests/process.

#include "InstanceLockTests.h"

TEST_F (InstanceLock, a_second_start_of_the_same_user_is_refused_and_brings_the_holder_forward_until_the_holder_ends)
{
    app::RunningInstance running;
    auto holder = app::takeInstanceLock (
        name, [this] { ++cameForward; }, running);
    ASSERT_NE (holder, nullptr);

    auto second = app::takeInstanceLock (name, {}, running);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (running.holder, app::RunningInstance::Holder::sameUser);
    ASSERT_TRUE (holderCameForward());

    // Ended, the holder leaves nothing that keeps the next start out.
    holder.reset();
    auto next = app::takeInstanceLock (name, {}, running);
    EXPECT_NE (next, nullptr);
}
