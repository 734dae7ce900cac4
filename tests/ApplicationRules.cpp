/*
 * Checks with a table that an automatic run needs the whole command line to equal --autoupdate,
 * letter case aside: an extra word, a leading space or a different dash makes it an ordinary run.
 */
#include <gtest/gtest.h>

#include "app/Application.h"

TEST (TheApplication, starts_an_automatic_run_only_for_the_whole_argument_autoupdate_in_any_case)
{
    const std::vector<std::pair<const char*, bool>> cases {
        { "--autoupdate", true },
        { "--AutoUpdate", true },
        { "--AUTOUPDATE", true },
        { "", false },
        { "--autoupdate x", false },
        { " --autoupdate", false },
        { "-autoupdate", false },
        { "--auto-update", false },
    };

    for (const auto& [commandLine, automatic] : cases)
        EXPECT_EQ (app::Application::isAutomaticRun (commandLine), automatic) << '"' << commandLine << '"';
}
