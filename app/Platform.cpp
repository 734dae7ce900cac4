// The operating system's side of the application, the parts both systems
// share: the computer's MIDI service and time, and whether there is a screen.
// The rest is in app/native, one file per system.

#include "app/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{
    namespace
    {
        class SystemPlatform final : public Platform
        {
        public:
            midi::MidiService& getMidiService() override { return *service; }
            runtime::Clock& getClock() override { return clock; }

        private:
            runtime::RealClock clock;
            const std::unique_ptr<midi::MidiService> service { createSystemMidiService (clock) };
        };
    } // namespace

    std::unique_ptr<Platform> createSystemPlatform()
    {
        return std::make_unique<SystemPlatform>();
    }

    const char* const keepAwakeReason = "The pedal's firmware is being updated: wait until the update has ended";

    bool hasGraphicalDisplay()
    {
        return mayHaveGraphicalDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }
} // namespace app
