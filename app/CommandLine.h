#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace app
{
    /** What the command line asks for, read once at start-up by both
        programs: the product, and the simulator build, which adds its own
        options (an Extension).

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

        /** Options a program adds to the updater's own, which it reads and
            keeps itself. */
        struct Extension
        {
            virtual ~Extension() = default;

            /** Nothing when arguments[i] is none of these options; otherwise
                takes it, with its value (moving i past a value of its own),
                and gives an empty text, or the usage error's line. */
            virtual std::optional<juce::String> take (const juce::StringArray& arguments, int& i) = 0;

            /** The options' part of the usage, after the updater's options. */
            virtual juce::String usage() const = 0;
        };

        /** Reads the arguments after the program's name, the extension's
            options too where one is given. File names are taken relative to
            the current directory. */
        static CommandLine parse (const juce::StringArray& arguments, Extension* extension = nullptr);

        /** The usage text (options, exit codes, an example), ending in a newline. */
        static juce::String usage (const juce::String& programName, const Extension* extension = nullptr);

        /** An option that takes a value, "--name value" or "--name=value" in
            any letter case: false when arguments[i] is not that option;
            otherwise true, with its value (nothing when it has none), i
            moved past a value of its own. */
        static bool readValue (const juce::StringArray& arguments, int& i, const char* name, std::optional<juce::String>& value);

        /** The updater's version, the firmware it carries and the framework's
            version, one per line. */
        static juce::String versions (const juce::String& programName);

        /** Exit codes of the runs that end without an update. */
        static constexpr int usageErrorExitCode = 2;
    };
} // namespace app
