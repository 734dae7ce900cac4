// fwupdater-pedal: the simulated pedal on this computer's own MIDI service,
// as virtual ports any MIDI program sees, or as a real USB MIDI device on a
// configfs gadget; for trying the updater without a pedal and for tests
// against a real MIDI stack.

#include "sim/JuceVirtualPorts.h"
#include "sim/ScaledClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/UsbGadgetPorts.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>

namespace
{
    // Set by the signal handler and polled by main; atomic because the two can run at the same
    // time.
    std::atomic<bool> stopRequested { false };

    // Only sets the flag, since little else is allowed in a signal handler. The summary and the
    // shutdown are left to main.
    void requestStop (int) { stopRequested = true; }

    void printUsage()
    {
        std::cout << "usage: fwupdater-pedal [--scenario NAME] [--time-scale F] [--acknowledgements]\n"
                  << "                       [--usb-gadget FOLDER --udc NAME [--read-every MS]] [--record-firmware FILE]\n"
                  << "  --scenario NAME     one of: " << sim::getScenarioNames().joinIntoString (", ") << " (default healthy)\n"
                  << "  --time-scale F      1 is real time, 0.02 fifty times faster; give the updater the same\n"
                  << "  --acknowledgements  send the erase-done notice and package acknowledgements\n"
                  << "  --usb-gadget FOLDER be a USB MIDI device: the configfs gadget in FOLDER (made beforehand,\n"
                  << "                      with a MIDI function), plugged into the device controller --udc NAME;\n"
                  << "                      as root. A restart unplugs it and plugs it in again under the new name;\n"
                  << "                      one device only (no scenario with other ports)\n"
                  << "  --read-every MS     read the gadget's MIDI bytes this often, in real milliseconds (default 10)\n"
                  << "  --record-firmware FILE  at the end, write the erase and data messages received, in order\n"
                  << "Runs until interrupted (Ctrl-C) and then prints what it received.\n";
    }

    /** The erase (51) and data (52) messages, as they arrived: for a byte
        for byte comparison with the image the updater sent. */
    bool recordFirmware (const sim::SimulatedPedal& pedal, const juce::File& file)
    {
        juce::MemoryBlock bytes;
        // Messages are appended whole, with nothing between them. The size is tested first, as a
        // message of six bytes or fewer has no byte 6.
        for (const auto& r : pedal.getReceived())
            if (r.bytes.size() > 6 && (r.bytes[6] == 0x51 || r.bytes[6] == 0x52))
                bytes.append (r.bytes.data(), r.bytes.size());
        return file.replaceWithData (bytes.getData(), bytes.getSize());
    }
} // namespace

// Reads the options, checks that the chosen MIDI service is usable, runs the pedal until a signal
// comes and then prints the summary. The exit code is 2 for a wrong command line, 1 when the ports
// or the firmware record cannot be made, and 0 otherwise, --help included.
int main (int argc, char* argv[])
{
    sim::PedalSettings settings;
    double timeScale = 1.0;
    juce::String gadget, udc, firmwareRecord;
    int readEvery = 10;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // An option that needs a value but stands last matches none of the branches that ask for
        // this, and so ends in the unknown option message.
        const bool hasValue = i + 1 < argc;

        if (arg == "--scenario" && hasValue)
        {
            // The increment steps over the value, so the loop does not read it as an option;
            // argv[i] in the message below is then the name that was given.
            const auto scenario = sim::findScenario (argv[++i]);
            if (! scenario)
            {
                std::cerr << "fwupdater-pedal: unknown scenario \"" << argv[i] << "\"; known: "
                          << sim::getScenarioNames().joinIntoString (", ") << "\n";
                return 2;
            }
            settings.scenario = *scenario;
        }
        else if (arg == "--time-scale" && hasValue)
        {
            timeScale = juce::String (argv[++i]).getDoubleValue();
            // Negated so that NaN is refused as well, which a test for <= 0 would let through.
            // Text that does not start with a number reads as 0 and is refused too.
            if (! (timeScale > 0.0))
            {
                std::cerr << "fwupdater-pedal: the time scale must be a number above 0\n";
                return 2;
            }
        }
        else if (arg == "--usb-gadget" && hasValue)
        {
            gadget = argv[++i];
        }
        else if (arg == "--udc" && hasValue)
        {
            udc = argv[++i];
        }
        else if (arg == "--read-every" && hasValue)
        {
            readEvery = juce::String (argv[++i]).getIntValue();
            // Text without a leading number reads as 0, so this catches it together with zero and
            // negative values.
            if (readEvery < 1)
            {
                std::cerr << "fwupdater-pedal: --read-every takes a number of milliseconds above 0\n";
                return 2;
            }
        }
        else if (arg == "--record-firmware" && hasValue)
        {
            firmwareRecord = argv[++i];
        }
        else if (arg == "--acknowledgements")
        {
            settings.acknowledgements = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            printUsage();
            return 0;
        }
        else
        {
            std::cerr << "fwupdater-pedal: unknown option \"" << argv[i] << "\"\n";
            printUsage();
            return 2;
        }
    }

    // Both empty selects the virtual ports, both given selects the gadget; one without the other
    // is an error.
    if (gadget.isEmpty() != udc.isEmpty())
    {
        std::cerr << "fwupdater-pedal: --usb-gadget and --udc go together\n";
        return 2;
    }

    juce::String whyNot;
    // Asked before anything is built, so that the user gets the service's own reason instead of a
    // failure to make the ports later.
    const bool available = gadget.isEmpty() ? sim::JuceVirtualPorts::isAvailable (whyNot)
                                            : sim::UsbGadgetPorts::isAvailable (gadget, whyNot);
    if (! available)
    {
        std::cerr << "fwupdater-pedal: " << whyNot << "\n";
        return 1;
    }

    // Declared before the clocks, the ports and the pedal, so it is destroyed after them and the
    // framework stays up as long as they exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    sim::ScaledClock clock (timeScale);
    // The gadget's reads follow the USB side's real time, whatever the pedal's scale.
    runtime::RealClock realTime;
    std::unique_ptr<sim::DevicePorts> ports;
    if (gadget.isEmpty())
        ports = std::make_unique<sim::JuceVirtualPorts>();
    else
        ports = std::make_unique<sim::UsbGadgetPorts> (gadget, udc, realTime, readEvery);
    // Declared outside the block below, like the clocks and the ports, because the pedal and its
    // logger refer to them: the pedal has to be destroyed first.
    std::mutex printLock;

    {
        sim::SimulatedPedal pedal (clock, *ports, settings);
        // Set before plugIn, so that lines logged while the ports are being made are shown as
        // well. The stamp is the pedal's scaled time in seconds: 1500 on the clock prints as
        // 1.500. Ending with std::endl flushes each line, so a program reading through a pipe sees
        // it at once.
        pedal.setLogger ([&] (const juce::String& line) {
            const std::lock_guard<std::mutex> l (printLock);
            std::cout << juce::String (clock.now() / 1000.0, 3) << " s  " << line << std::endl;
        });

        if (! pedal.plugIn())
        {
            std::cerr << "fwupdater-pedal: the MIDI service refused to make the pedal's ports\n";
            return 1;
        }

        // Until here the signals keep their default action and simply end the program; from here
        // on they lead to the summary.
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);
        std::cout << "pedal running, scenario " << sim::getScenarioName (settings.scenario)
                  << ", time scale " << timeScale << "; Ctrl-C ends it" << std::endl;

        // Real milliseconds, whatever the time scale, so a stop request is noticed after about 50
        // ms at most.
        while (! stopRequested)
            juce::Thread::sleep (50);

        // Keeps log lines out of the summary until the end of this block. Being declared after the
        // pedal, the lock is released before the pedal is destroyed, so a line logged during that
        // destruction does not wait for it.
        const std::lock_guard<std::mutex> l (printLock);
        const auto summarise = [] (const char* who, const sim::SimulatedPedal& p) {
            // The command byte of each SysEx message: 00 identity, 03 version, 51 erase, 52 data.
            std::map<int, int> commands;
            // Messages too short to have a byte 6 are counted under -1, which no byte can equal.
            for (const auto& r : p.getReceived())
                ++commands[r.bytes.size() > 6 ? r.bytes[6] : -1];
            juce::String counts;
            // The map is sorted by key, so "other" comes first. One message with 51 and two with
            // 52 print as " 51 x1 52 x2".
            for (const auto& [command, count] : commands)
                counts << " " << (command < 0 ? juce::String ("other") : juce::String::toHexString (command).paddedLeft ('0', 2).toUpperCase())
                       << " x" << count;

            // Copied once, so that the mode, the version and the counters on the line belong to
            // the same moment.
            const auto state = p.getState();
            std::cout << who << "received " << p.getReceived().size() << " messages (by command:" << counts
                      << "); mode " << sim::getModeName (state.mode) << ", version " << state.version << ", image "
                      << (state.imageIntact ? "intact" : "not intact") << ", " << state.dataMessagesWritten
                      << " data messages written, " << state.messagesLost << " lost, " << state.restarts << " restarts" << std::endl;
        };
        summarise ("", pedal);
        // A scenario without a second pedal gives null here and prints a single line; the prefix
        // tells the two apart.
        if (const auto* twin = pedal.getTwin())
            summarise ("other pedal: ", *twin);

        // A relative name is taken from the current folder, while an absolute path stands as it
        // is. Only the first pedal's messages are recorded, not the twin's. This comes after the
        // summary, so a file that cannot be written changes the exit code but loses no output.
        if (firmwareRecord.isNotEmpty() && ! recordFirmware (pedal, juce::File::getCurrentWorkingDirectory().getChildFile (firmwareRecord)))
        {
            std::cerr << "fwupdater-pedal: cannot write " << firmwareRecord << "\n";
            return 1;
        }
    }

    return 0;
}
