#pragma once

#include <juce_core/juce_core.h>

#include "sim/SimulatedPedal.h"

namespace app
{
    /** What the command line asks for, read once at start-up by both
        programs: the product, and the simulator build with its own options
        besides (--pedal, --time-scale, --report).

        Plain data and pure functions: any thread.
    */
    struct CommandLine
    {
        enum class Action
        {
            update,      // the updater itself: interactive, or automatic with --autoupdate
            help,        // --help: the usage on standard output, exit 0
            version,     // --version: the versions on standard output, exit 0
            listDevices, // --list-devices: which port pairs answered, exit 0 or 1
            usageError   // one line naming the fault, then the usage, exit 2
        };

        Action action = Action::update;
        bool automatic = false;
        bool noWindow = false;
        juce::File log;       // none when juce::File()
        juce::String problem; // the usage error's line, without the program's name

        // The simulator build's options.
        sim::PedalScenario scenario = sim::PedalScenario::healthy;
        double timeScale = 1.0;
        juce::File report; // none when juce::File()

        /** Reads the arguments after the program's name. File names are taken
            relative to the current directory. */
        static CommandLine parse (const juce::StringArray& arguments, bool simulatorBuild);

        /** The usage text (options, exit codes, an example), ending in a newline. */
        static juce::String usage (const juce::String& programName, bool simulatorBuild);

        /** The updater's version, the firmware it carries and the framework's
            version, one per line. */
        static juce::String versions (const juce::String& programName);

        /** Exit codes of the runs that end without an update. */
        static constexpr int usageErrorExitCode = 2;
    };
} // namespace app
