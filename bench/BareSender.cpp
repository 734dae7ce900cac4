// The floor the updater is measured against: the same image, with the same
// pauses, through the same virtual MIDI path to the same simulated pedal, and
// nothing else (no window, no message loop, no messages between components).
//
//     fwbench-bare-sender [--time-scale F] [--interactive] [--times FILE]
//
// Sends the erase message, waits 40 x 500 ms, then sends the 516 data
// messages each followed by 100 ms (125 ms with --interactive). With --times
// it writes, after the last pause, the pedal's arrival time of every message
// (the clock's milliseconds), one per line, so that its pacing can be read as
// the updater's is.

#include "model/Firmware.h"
#include "sim/ScaledClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
    constexpr int eraseStepMs = 500;
    constexpr int eraseSteps = 40;
    constexpr int autoPauseMs = 100;
    constexpr int interactivePauseMs = 125;
} // namespace

int main (int argc, char* argv[])
{
    double timeScale = 1.0;
    bool interactive = false;
    const char* timesFile = nullptr;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--time-scale") == 0 && i + 1 < argc)
            timeScale = std::stod (argv[++i]);
        else if (std::strcmp (argv[i], "--interactive") == 0)
            interactive = true;
        else if (std::strcmp (argv[i], "--times") == 0 && i + 1 < argc)
            timesFile = argv[++i];
        else
        {
            std::fprintf (stderr, "usage: %s [--time-scale F] [--interactive] [--times FILE]\n", argv[0]);
            return 2;
        }
    }

    sim::ScaledClock clock (timeScale);
    sim::VirtualMidiService service (clock);
    sim::SimulatedPedal pedal (clock, service);
    if (! pedal.plugIn())
        return 1;

    const int position = service.getOutputNames().indexOf (sim::SimulatedPedal::bootPortName);
    auto output = position >= 0 ? service.openOutput (position) : nullptr;
    if (output == nullptr)
        return 1;

    const FirmwareClass firmware;
    const auto* data = firmware.getData();
    const int size = firmware.getSize();

    int messagesSent = 0;
    for (int start = 0; start < size;)
    {
        int end = start;
        while (end < size && data[end] != 0xf7)
            ++end;
        end = juce::jmin (end + 1, size);

        output->sendMessageNow (juce::MidiMessage (data + start, end - start, 0.0));
        ++messagesSent;
        start = end;

        if (messagesSent == 1)
        {
            for (int step = 0; step < eraseSteps; ++step)
                clock.sleep (eraseStepMs);
        }
        else
        {
            clock.sleep (interactive ? interactivePauseMs : autoPauseMs);
        }
    }

    if (timesFile != nullptr)
    {
        if (auto* f = std::fopen (timesFile, "w"))
        {
            for (const auto& r : pedal.getReceived())
                std::fprintf (f, "%.4f\n", r.time);
            std::fclose (f);
        }
    }

    return 0;
}
