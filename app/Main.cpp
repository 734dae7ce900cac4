#include "app/Application.h"
#include "app/Platform.h"

// The framework's own entry (START_JUCE_APPLICATION) hands the exit code back
// to the C runtime; here it goes to endProcess, which ends the process with
// it once the framework has shut down (see there for what Wine needs first).
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wmissing-prototypes")
JUCE_CREATE_APPLICATION_DEFINE (app::Application)

extern "C" JUCE_MAIN_FUNCTION
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    app::endProcess (juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS));
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
