// The simulator build: the updater itself, with a virtual MIDI service and a
// simulated pedal in place of the computer's MIDI. Besides the updater's own
// command line it takes --pedal SCENARIO, --time-scale F and --report FILE.

#include "app/Application.h"
#include "sim/SimPlatform.h"

namespace sim
{
    /** Holds the simulator's options: a base made before the application,
        which reads the command line as it is made. */
    struct SimCommandLineHolder
    {
        SimCommandLine simCommandLine;
    };

    class SimApplication final : private SimCommandLineHolder, public app::Application
    {
    public:
        SimApplication()
            : Application ([line = &simCommandLine] (const app::CommandLine&) { return std::make_unique<SimPlatform> (line->options); },
                           simCommandLine)
        {
        }
    };
} // namespace sim

START_JUCE_APPLICATION (sim::SimApplication)
