// The application's framework object installs an X error handler that ignores
// errors; a test executable has no such object, and Xlib's default handler
// ends the process on the first error. Without a window manager, creating a
// window provokes harmless BadAtom errors, so the tests install the same kind
// of handler. Kept apart from JUCE's headers: Xlib's macros clash with them.
#include <gtest/gtest.h>

// After GoogleTest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>

namespace
{
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    struct IgnoreXErrors final : ::testing::Environment
    {
        void SetUp() override { XSetErrorHandler (ignoreXError); }
    };

    [[maybe_unused]] auto* const ignoreXErrors = ::testing::AddGlobalTestEnvironment (new IgnoreXErrors());
} // namespace
