// The simulator build: the updater itself, with a virtual MIDI service and a
// simulated pedal in place of the computer's MIDI. Besides the updater's own
// command line it takes --pedal SCENARIO, --time-scale F and --report FILE.

#include "app/Application.h"
#include "app/SimPlatform.h"

namespace app
{
    class SimApplication final : public Application
    {
    public:
        SimApplication()
            : Application ([] (const CommandLine& commandLine)
                           {
                               SimPlatform::Options simOptions;
                               simOptions.scenario = commandLine.scenario;
                               simOptions.timeScale = commandLine.timeScale;
                               simOptions.report = commandLine.report;
                               return std::make_unique<SimPlatform> (simOptions); },
                           true)
        {
        }
    };
} // namespace app

START_JUCE_APPLICATION (app::SimApplication)
