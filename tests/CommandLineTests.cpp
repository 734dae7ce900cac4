// The command line: which run each option selects, the usage that --help
// and a wrong option print, --version, and the simulator build's own options.
// In fwtests, in process.

#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "sim/SimPlatform.h"

namespace
{
    using Action = app::CommandLine::Action;

    // One command line and everything expected of it. The two flags are compared for refused lines
    // too: "--list-devices --autoupdate" is a usage error, yet automatic is true.
    struct Case
    {
        juce::StringArray arguments;
        Action action;
        bool automatic;
        bool noWindow;
        // Looked for only in usageError rows; in the others the parser's problem must be empty.
        const char* problem; // part of the usage error's line
    };

    // Quotes each argument by itself, so a failure shows where one ends and the next begins: a
    // leading space stays visible, and "--autoupdate" "x" differs from "--autoupdate x".
    juce::String quoted (const juce::StringArray& arguments)
    {
        return "\"" + arguments.joinIntoString ("\" \"") + "\"";
    }
} // namespace

// Parses without a simulator object, which is the product's command line; that is why --pedal and
// its like must be unknown here, although the next test accepts them.
TEST (CommandLine, selects_the_run_and_answers_help_version_and_wrong_options_as_the_usage_says)
{
    // Both ways of giving a value are covered, "--log run.log" and "--log=run.log". A word
    // starting with a dash is refused as an unknown option, any other as an unexpected argument,
    // so " --autoupdate" with its leading space is the latter.
    const std::vector<Case> cases {
        { {}, Action::update, false, false, "" },
        { { "--autoupdate" }, Action::update, true, false, "" },
        { { "--AutoUpdate" }, Action::update, true, false, "" },
        { { "--AUTOUPDATE" }, Action::update, true, false, "" },
        { { "--autoupdate", "--no-window" }, Action::update, true, true, "" },
        { { "--no-window", "--autoupdate", "--log", "run.log" }, Action::update, true, true, "" },
        { { "--autoupdate", "--log=run.log" }, Action::update, true, false, "" },
        { { "--help" }, Action::help, false, false, "" },
        { { "-h" }, Action::help, false, false, "" },
        { { "--autoupdate", "--help" }, Action::help, true, false, "" },
        { { "--version" }, Action::version, false, false, "" },
        { { "--help", "--version" }, Action::help, false, false, "" },
        { { "--list-devices" }, Action::listDevices, false, false, "" },
        { { "--list-devices", "--log", "x.log" }, Action::listDevices, false, false, "" },
        // Anything the program does not know is refused, naming it.
        { { "--bogus" }, Action::usageError, false, false, "unknown option '--bogus'" },
        { { "--autoupdate", "x" }, Action::usageError, true, false, "unexpected argument 'x'" },
        { { "-autoupdate" }, Action::usageError, false, false, "unknown option '-autoupdate'" },
        { { "--auto-update" }, Action::usageError, false, false, "unknown option '--auto-update'" },
        { { " --autoupdate" }, Action::usageError, false, false, "unexpected argument ' --autoupdate'" },
        { { "--log" }, Action::usageError, false, false, "--log takes a file name" },
        { { "--log=" }, Action::usageError, false, false, "--log takes a file name" },
        { { "--no-window" }, Action::usageError, false, true, "--no-window goes with --autoupdate" },
        { { "--list-devices", "--autoupdate" }, Action::usageError, true, false, "--list-devices goes with no other option" },
        // The simulator build's options are the simulator build's only.
        { { "--pedal", "absent" }, Action::usageError, false, false, "unknown option '--pedal'" },
        { { "--time-scale", "0.1" }, Action::usageError, false, false, "unknown option '--time-scale'" },
        { { "--report", "r.json" }, Action::usageError, false, false, "unknown option '--report'" },
    };

    for (const auto& c : cases)
    {
        // Names the row in each failure below, since the plain comparisons would show only the
        // differing values.
        SCOPED_TRACE (quoted (c.arguments));
        const auto line = app::CommandLine::parse (c.arguments);

        EXPECT_EQ (line.action, c.action);
        EXPECT_EQ (line.automatic, c.automatic);
        EXPECT_EQ (line.noWindow, c.noWindow);
        if (c.action == Action::usageError)
            EXPECT_TRUE (line.problem.contains (c.problem)) << line.problem;
        else
            EXPECT_TRUE (line.problem.isEmpty()) << line.problem;
    }
}

// Passing a simulator object to parse makes its options known and receives their values, while the
// common ones still arrive in the returned line.
TEST (CommandLine, takes_the_simulator_builds_options_there_and_files_relative_to_the_current_folder)
{
    sim::SimCommandLine simulator;
    // Mixes simulator and common options, with values given both after "=" and as the next
    // argument, to show that neither kind disturbs the other.
    const auto line = app::CommandLine::parse ({ "--pedal", "synth-first", "--time-scale=0.1", "--report", "r.json",
                                                 "--autoupdate", "--log", "run.log" },
                                               &simulator);
    // Stops the test here on failure, as the values below mean nothing after a refused line.
    ASSERT_EQ (line.action, Action::update);
    EXPECT_TRUE (line.automatic);
    EXPECT_EQ (simulator.options.scenario, sim::PedalScenario::synthFirst);
    // Compared exactly: the parsed text must give the same double as the literal 0.1.
    EXPECT_EQ (simulator.options.timeScale, 0.1);
    EXPECT_EQ (simulator.options.report, juce::File::getCurrentWorkingDirectory().getChildFile ("r.json"));
    EXPECT_EQ (line.log, juce::File::getCurrentWorkingDirectory().getChildFile ("run.log"));

    // An unknown scenario, missing values, and time scales that are zero, negative or not a
    // number. Only the action is checked, so what a refused line leaves in the shared simulator
    // object does not matter.
    for (const auto& wrong : std::vector<juce::StringArray> { { "--pedal", "grumpy" }, { "--pedal" }, { "--time-scale", "0" }, { "--time-scale", "-1" }, { "--time-scale", "fast" }, { "--report" } })
        EXPECT_EQ (app::CommandLine::parse (wrong, &simulator).action, Action::usageError) << quoted (wrong);
}

TEST (CommandLine, names_the_versions_and_lists_the_simulator_options_only_in_the_simulator_usage)
{
    const auto versions = app::CommandLine::versions ("fwupdater");
    // The line break belongs to the check: nothing may follow the version on the first line. The
    // firmware and JUCE versions may stand anywhere in the text.
    EXPECT_TRUE (versions.startsWith (juce::String ("fwupdater ") + FW_UPDATER_VERSION + "\n")) << versions;
    EXPECT_TRUE (versions.contains ("Firmware: Halden55 1.0.8\n")) << versions;
    EXPECT_TRUE (versions.contains (juce::SystemStats::getJUCEVersion())) << versions;

    const auto product = app::CommandLine::usage ("fwupdater");
    // Left at its defaults, because usage only needs the object to be there to add the simulator's
    // options.
    const sim::SimCommandLine simulatorOptions;
    const auto simulator = app::CommandLine::usage ("fwupdater-sim", &simulatorOptions);
    // The common options must stand in both texts; the checks after the loop cover what only the
    // simulator's adds.
    for (const auto* option : { "--autoupdate", "--no-window", "--list-devices", "--log FILE", "--help", "--version" })
    {
        EXPECT_TRUE (product.contains (option)) << option;
        EXPECT_TRUE (simulator.contains (option)) << option;
    }
    // Searches for the bare option name, so the product's usage fails however its value might be
    // written.
    EXPECT_FALSE (product.contains ("--pedal"));
    EXPECT_TRUE (simulator.contains ("--pedal SCENARIO"));
    EXPECT_TRUE (simulator.contains ("synth-first"));
    EXPECT_TRUE (simulator.contains ("--time-scale F"));
    EXPECT_TRUE (simulator.contains ("--report FILE"));
}
