// The simulator build: the updater itself, with a virtual MIDI service and a
// simulated pedal in place of the computer's MIDI. Besides the updater's own
// command line it takes --pedal SCENARIO, --time-scale F and --report FILE.

#include "app/Application.h"
#include "app/SimPlatform.h"

#include <cstdio>

namespace
{
    app::SimPlatform::Options simOptions;

    juce::JUCEApplicationBase* createSimApplication()
    {
        return new app::Application (std::make_unique<app::SimPlatform> (simOptions));
    }
} // namespace

int main (int argc, char* argv[])
{
   #if JUCE_WINDOWS
    // Windows hands main its arguments in the ANSI code page, and the
    // framework reads the process's own wide command line anyway.
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
   #else
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));
   #endif

    const auto error = app::SimPlatform::parseOptions (arguments, simOptions);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "fwupdater-sim: %s\n", error.toRawUTF8());
        return 2;
    }

    juce::JUCEApplicationBase::createInstance = &createSimApplication;
   #if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv);
    return juce::JUCEApplicationBase::main();
   #else
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
   #endif
}
