/*
 * Turns the program's arguments into one CommandLine value that says what the run is to do, and
 * builds the help and version texts. The parser walks the list once, gathering settings and flags,
 * and returns at the first argument it cannot accept with the reason in the result. Only after the
 * whole list has been read does it choose the action, so options may come in any order. Nothing is
 * printed here: the caller writes the texts and ends the run. Parser and help text take the same
 * simulator flag, so that the help names the options that build accepts.
 */
#include "app/CommandLine.h"

#include "model/Firmware.h"

namespace app
{
    namespace
    {
        bool isOption (const juce::String& argument, const char* name)
        {
            // --autoupdate has always been accepted in any letter case; the
            // other options follow it.
            return argument.equalsIgnoreCase (name);
        }

        /** The words joined by ", ", broken into lines that fit the usage's
            width, each starting with the indent. */
        juce::String wrapped (const juce::StringArray& words, const juce::String& indent)
        {
            // The width counts the indent. With a line at 70 characters, a word of 7 with its
            // comma still fits (70 + 1 + 7 = 78), while one of 8 starts a new line.
            constexpr int width = 78;
            juce::String text, line = indent;
            for (int i = 0; i < words.size(); ++i)
            {
                const auto word = words[i] + (i + 1 < words.size() ? "," : "");
                // A line that holds nothing but its indent is never broken, so a word too long for
                // the width gets a line to itself instead of leaving an empty one before it.
                if (line.length() > indent.length() && line.length() + 1 + word.length() > width)
                {
                    text << line << "\n";
                    line = indent;
                }
                line << (line.length() > indent.length() ? " " : "") << word;
            }
            // The last line is still pending here, and gets its line break too: the caller adds
            // none.
            return text + line + "\n";
        }

        /** "--name=value" gives value; anything else gives nothing. */
        std::optional<juce::String> inlineValue (const juce::String& argument, const char* name)
        {
            // The equals sign is part of the prefix, so "--logs=x" is not taken for "--log".
            // "--log=" does match and gives an empty string, which differs from nothing: the
            // option was there, its value was not.
            const juce::String prefix = juce::String (name) + "=";
            if (argument.startsWithIgnoreCase (prefix))
                return argument.substring (prefix.length());
            return std::nullopt;
        }
    } // namespace

    CommandLine CommandLine::parse (const juce::StringArray& arguments, bool simulatorBuild)
    {
        CommandLine result;
        bool help = false, version = false, listDevices = false;

        // Records the problem and hands back a copy of the result, so that a caller can report and
        // leave in one statement. Settings read before the error stay in the copy; the action is
        // what marks it as unusable.
        const auto fail = [&result] (const juce::String& line)
        {
            result.action = Action::usageError;
            result.problem = line;
            return result;
        };

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            // An option that takes a value: "--name value" or "--name=value".
            const auto valueOf = [&] (const char* name) -> std::optional<juce::String>
            {
                if (auto value = inlineValue (argument, name))
                    return value;
                // Taking the next argument moves the loop's own index past it, so it is not read
                // again as an option. Call this once per option for that reason. The next argument
                // is taken as it stands, even if it starts with a dash; an option at the end of
                // the list gives nothing.
                if (isOption (argument, name) && i + 1 < arguments.size())
                    return arguments[++i];
                return std::nullopt;
            };
            // Only looks, without moving the index, so it can be tried for one option after
            // another before the value is fetched.
            const auto takesValue = [&] (const char* name)
            {
                return isOption (argument, name) || inlineValue (argument, name).has_value();
            };

            if (isOption (argument, "--autoupdate"))
                result.automatic = true;
            else if (isOption (argument, "--no-window"))
                result.noWindow = true;
            else if (isOption (argument, "--help") || argument == "-h")
                help = true;
            else if (isOption (argument, "--version"))
                version = true;
            else if (isOption (argument, "--list-devices"))
                listDevices = true;
            else if (takesValue ("--log"))
            {
                const auto file = valueOf ("--log");
                // An empty name is refused because it would resolve to the working directory
                // itself.
                if (! file.has_value() || file->isEmpty())
                    return fail ("--log takes a file name");
                // A relative name is resolved against the working directory now; an absolute path
                // is kept. If the option is repeated, the last one counts.
                result.log = juce::File::getCurrentWorkingDirectory().getChildFile (*file);
            }
            else if (simulatorBuild && takesValue ("--pedal"))
            {
                const auto name = valueOf ("--pedal");
                // A missing name and an unknown one end in the same message, which lists the valid
                // names.
                const auto scenario = name.has_value() ? sim::findScenario (*name) : std::nullopt;
                if (! scenario.has_value())
                    return fail ("--pedal takes one of: " + sim::getScenarioNames().joinIntoString (", "));
                result.scenario = *scenario;
            }
            else if (simulatorBuild && takesValue ("--time-scale"))
            {
                const auto value = valueOf ("--time-scale").value_or (juce::String());
                const double scale = value.getDoubleValue();
                // The character check turns away signs and exponents, such as "-1" or "1e3"; "0"
                // passes it and is stopped by the comparison. A missing value arrives here as an
                // empty string.
                if (value.isEmpty() || ! value.containsOnly ("0123456789.") || scale <= 0.0)
                    return fail ("--time-scale takes a positive number (1 is real time)");
                result.timeScale = scale;
            }
            else if (simulatorBuild && takesValue ("--report"))
            {
                const auto file = valueOf ("--report");
                if (! file.has_value() || file->isEmpty())
                    return fail ("--report takes a file name");
                result.report = juce::File::getCurrentWorkingDirectory().getChildFile (*file);
            }
            else if (argument.startsWith ("-"))
                return fail ("unknown option '" + argument + "'");
            else
                return fail ("unexpected argument '" + argument + "'");
        }

        // Help and the version are answered whatever other known options the
        // line holds.
        if (help)
            result.action = Action::help;
        else if (version)
            result.action = Action::version;
        else if (listDevices)
        {
            // Checked after the loop, so the conflict is found whichever option came first.
            if (result.automatic || result.noWindow)
                return fail ("--list-devices goes with no other option but --log");
            result.action = Action::listDevices;
        }
        else if (result.noWindow && ! result.automatic)
            return fail ("--no-window goes with --autoupdate: an interactive run needs the window");

        return result;
    }

    juce::String CommandLine::usage (const juce::String& programName, bool simulatorBuild)
    {
        juce::String text;
        text << "Usage: " << programName << " [--autoupdate [--no-window]] [--log FILE]\n"
             << "       " << programName << " --list-devices [--log FILE]\n"
             << "       " << programName << " -h | --help | --version\n"
             << "\n"
             << "Updates the firmware of a Halden55 pedal connected by USB and started in\n"
             << "boot mode. Without options it opens the updater's window.\n"
             << "\n"
             << "Options:\n"
             << "  --autoupdate    update at once, without a click, and end when done; the\n"
             << "                  run waits for as long as the pedal is not in boot mode\n"
             << "  --no-window     with --autoupdate: report on the terminal instead of in a\n"
             << "                  window (the default when there is no display)\n"
             << "  --list-devices  ask every MIDI port pair for its identity and show which\n"
             << "                  answered\n"
             << "  --log FILE      append a timestamped trace of the MIDI conversation to FILE\n"
             << "  -h, --help      show this text\n"
             << "  --version       show the updater's, the firmware's and JUCE's versions\n";

        // The scenario names are indented by 20 to line up with the descriptions: "  --pedal
        // SCENARIO  " is 20 characters long.
        if (simulatorBuild)
            text << "\n"
                 << "Simulator build (a simulated pedal on a virtual MIDI service):\n"
                 << "  --pedal SCENARIO  the pedal's behaviour, one of:\n"
                 << wrapped (sim::getScenarioNames(), juce::String::repeatedString (" ", 20))
                 << "  --time-scale F    run the clock F times real time (0.1: ten times faster)\n"
                 << "  --report FILE     write the run's state and what the pedal received as JSON\n";

        // These codes describe what Application returns, so the two must change together. Its -1
        // appears as 255 because a shell sees the low eight bits: -1 & 0xff is 255.
        text << "\n"
             << "Exit status:\n"
             << "  0    the update succeeded; an interactive run ended before any update;\n"
             << "       --help, --version; --list-devices: the pedal answered\n"
             << "  1    --list-devices: the pedal did not answer\n"
             << "  2    a wrong option, or the log file cannot be opened\n"
             << "  255  the update failed or was interrupted; an automatic run ended without\n"
             << "       an update (no pedal in boot mode, a signal, the window closed);\n"
             << "       another instance is running; no display for an interactive run\n"
             << "\n"
             << "Example:\n"
             << "  " << programName << " --autoupdate --no-window --log update.log\n";
        return text;
    }

    juce::String CommandLine::versions (const juce::String& programName)
    {
        // The firmware object is built only to be asked for its name and version; no MIDI port is
        // involved.
        const FirmwareClass firmware;
        juce::String text;
        text << programName << " " << FW_UPDATER_VERSION << "\n"
             << "Firmware: " << firmware.getProductName() << " " << firmware.getVersion() << "\n"
             << juce::SystemStats::getJUCEVersion() << "\n";
        return text;
    }
} // namespace app
