/*
 * Turns the program's arguments into a CommandLine value and builds the texts that answer help and
 * version requests. parse walks the arguments once, offers those it does not know to the optional
 * extension, and settles the action only after the last one, so the order of the options does not
 * matter. A fault ends the walk at once and comes back as the usageError action with its line in
 * problem. Nothing is printed here: Application keeps the result and writes usage or versions to
 * the terminal itself.
 */
#include "app/CommandLine.h"

#include "model/Firmware.h"

namespace app
{
    namespace
    {
        bool isOption (const juce::String& argument, const char* name)
        {
            // Every option is taken in any letter case, as the scripts that
            // call --autoupdate expect of it.
            return argument.equalsIgnoreCase (name);
        }

        /** "--name=value" gives value; anything else gives nothing. */
        std::optional<juce::String> inlineValue (const juce::String& argument, const char* name)
        {
            // The "=" belongs to the prefix, so "--logfile=x" is not mistaken for "--log". Only
            // the first "=" separates: "--LOG=a=b" loses its six leading characters and gives
            // "a=b".
            const juce::String prefix = juce::String (name) + "=";
            if (argument.startsWithIgnoreCase (prefix))
                return argument.substring (prefix.length());
            return std::nullopt;
        }
    } // namespace

    // Tries the inline form first, then the separate one. An inline value may be empty ("--log="
    // gives an empty text), while a bare option at the end of the line gives no value at all; the
    // caller has to tell both from a usable value.
    bool CommandLine::readValue (const juce::StringArray& arguments, int& i, const char* name, std::optional<juce::String>& value)
    {
        const auto& argument = arguments[i];
        value = inlineValue (argument, name);
        if (value.has_value())
            return true;
        if (! isOption (argument, name))
            return false;
        // Moving i here keeps the caller's loop from reading the value as an argument of its own.
        // The next argument is taken as it stands, even if it starts with a dash.
        if (i + 1 < arguments.size())
            value = arguments[++i];
        return true;
    }

    CommandLine CommandLine::parse (const juce::StringArray& arguments, Extension* extension)
    {
        CommandLine result;
        // Kept apart from result.action until all arguments are read: "--version --help" and
        // "--help --version" both give help, and an unknown option after --help is still a usage
        // error.
        bool help = false, version = false, listDevices = false;

        // Returns a copy of the result, so the options read before the fault stay set in it;
        // callers must go by action first.
        const auto fail = [&result] (const juce::String& line) {
            result.action = Action::usageError;
            result.problem = line;
            return result;
        };

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];
            std::optional<juce::String> value;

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
            else if (readValue (arguments, i, "--log", value))
            {
                if (! value.has_value() || value->isEmpty())
                    return fail ("--log takes a file name");
                // An absolute path replaces the current directory altogether. When --log is given
                // twice, the last file counts.
                result.log = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
            }
            else if (const auto taken = extension != nullptr ? extension->take (arguments, i) : std::nullopt)
            {
                // An empty text means that the extension took the argument without complaint. It
                // is asked after the updater's own options, so it cannot redefine one of them.
                if (taken->isNotEmpty())
                    return fail (*taken);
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
            // Checked after the loop, so that the pair is refused in either order.
            if (result.automatic || result.noWindow)
                return fail ("--list-devices goes with no other option but --log");
            result.action = Action::listDevices;
        }
        else if (result.noWindow && ! result.automatic)
            return fail ("--no-window goes with --autoupdate: an interactive run needs the window");

        return result;
    }

    juce::String CommandLine::usage (const juce::String& programName, const Extension* extension)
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

        // The extension's text should end in a newline: the one that follows then makes the blank
        // line before the exit codes.
        if (extension != nullptr)
            text << extension->usage();

        // These codes must stay in step with those Application sets. Its -1 appears here as 255,
        // since a shell sees only the low eight bits.
        text << "\n"
             << "Exit status:\n"
             << "  0    the update succeeded; an interactive run ended before any update;\n"
             << "       --help, --version; --list-devices: the pedal answered\n"
             << "  1    --list-devices: the pedal did not answer, or could not be asked\n"
             << "  2    a wrong option, or the log file cannot be opened\n"
             << "  255  the update failed or was interrupted; an automatic run ended without\n"
             << "       an update (no pedal in boot mode, a signal, the window closed);\n"
             << "       another updater is running, of this user or another; no display for\n"
             << "       an interactive run\n"
             << "\n"
             << "Example:\n"
             << "  " << programName << " --autoupdate --no-window --log update.log\n";
        return text;
    }

    juce::String CommandLine::versions (const juce::String& programName)
    {
        const FirmwareClass firmware;
        juce::String text;
        text << programName << " " << FW_UPDATER_VERSION << "\n"
             << "Firmware: " << firmware.getProductName() << " " << firmware.getVersion() << "\n"
             << juce::SystemStats::getJUCEVersion() << "\n";
        // Where a request for help goes, as this build was told.
        if (const juce::String address (FW_SUPPORT_ADDRESS); address.isNotEmpty())
            text << "Support: " << address << "\n";
        // Tested apart from the support address, so either line can appear without the other.
        if (const juce::String page (FW_HOMEPAGE); page.isNotEmpty())
            text << "Home page: " << page << "\n";
        return text;
    }
} // namespace app
