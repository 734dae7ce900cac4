#pragma once

#include "sim/DevicePorts.h"
#include "sim/SimClock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim
{
    /** The faults a simulated pedal can show; each has a name for the
        command line (see getScenarioName). */
    enum class PedalScenario
    {
        healthy,                   // "healthy": boot mode, updates, restarts, reports the new version
        absent,                    // "absent": no ports at all
        notInBootMode,             // "not-in-boot-mode": started normally, ports "Halden55"
        neverReturns,              // "never-returns": its ports vanish after the update for good
        returnsLate,               // "returns-late": its ports come back only after 20 s
        returnsWithAnotherVersion, // "returns-with-another-version": reports neither the image's nor its old version
        returnsSilent,             // "returns-silent": never answers version requests
        identityAfter400ms,        // "identity-after-400ms": answers identity requests 400 ms late
        foreignMakerIdentity,      // "foreign-maker-identity": its identity reply carries another maker id
        synthFirst,                // "synth-first": two silent, equally named port pairs are listed before it
        namesDiffer,               // "names-differ": its input and output ports have different names
        flood,                     // "flood": healthy, but sends foreign SysEx, other MIDI and stray replies all the time
        vanishesMidUpload,         // "vanishes-mid-upload": its ports vanish for good in the middle of the upload
        namesWindowsNew,           // "names-windows-new": input "Halden55 boot _ MIDI IN", output "Halden55 boot", a synth so named first
        namesNumbered,             // "names-numbered": "MIDIIN2 (Halden55 boot)" / "MIDIOUT2 (Halden55 boot)", a synth so named first
        namesTruncated,            // "names-truncated": a 40-character device name cut to 31 each side, a synth so named first
        appearsLate,               // "appears-late": its ports appear 3 s after start
        portBusy,                  // "port-busy": its ports refuse to open for the first 5 s, as while another program holds them
        manyPorts,                 // "many-ports": 16 silent, equally named port pairs are listed before it
        noMidiSystem,              // "no-midi-system": the MIDI service reports that there is none
        inputStartsLate,           // "input-starts-late": the host's inputs deliver nothing for 50 ms after each start; its output carries clock, active sensing and notes, and identity replies only when asked
        twoPedals,                 // "two-pedals": a second pedal of the model, started normally, is listed first and answers with the old version
        twoPedalsInBootMode        // "two-pedals-in-boot-mode": a second pedal, also in boot mode, is listed after it
    };

    juce::String getScenarioName (PedalScenario scenario);
    std::optional<PedalScenario> findScenario (const juce::String& name);
    juce::StringArray getScenarioNames();

    struct PedalSettings
    {
        PedalScenario scenario = PedalScenario::healthy;
        juce::uint16 midiId = 0x0039;
        /** Sends the erase-done notice (53) and a package acknowledgement (54)
            after each written data message. */
        bool acknowledgements = false;
        double eraseMilliseconds = 15000.0;
        double flashWriteMilliseconds = 60.0;
        /** From the end of the last write to the ports' vanishing. */
        double finishingMilliseconds = 100.0;
        /** How long the ports stay away on a restart. */
        double restartMilliseconds = 3000.0;
        double lateRestartMilliseconds = 20000.0;
        /** How long the pedal takes to answer a request. */
        double answerMilliseconds = 1.0;
        double slowIdentityMilliseconds = 400.0;
        /** The first this many identity requests get no answer, as when a
            reply is lost or the bootloader is not ready yet. */
        int identityRequestsMissed = 0;
        /** "flood": one unasked message this often, from plug-in until the
            pedal is destroyed (nowhere while its ports are away). */
        double floodMilliseconds = 5.0;
        /** "vanishes-mid-upload": the ports go after this many data messages. */
        int vanishAfterDataMessages = 258;
        /** "appears-late": from plug-in to the ports' appearance. */
        double appearAfterMilliseconds = 3000.0;
        /** "port-busy": from plug-in until the ports can be opened. */
        double busyMilliseconds = 5000.0;
        /** "input-starts-late": how long a started input stays deaf, and the
            pace of the MIDI clock on the pedal's output. */
        double inputStartMilliseconds = 50.0;
        double midiClockMilliseconds = 20.0;
        /** The firmware it runs before the update: 268578570. */
        juce::int32 oldVersion = 0x10022F0A;
        /** What "returns-with-another-version" reports: 268578818. */
        juce::int32 anotherVersion = 0x10023002;
    };

    /** The device side of the pedal's SysEx protocol as the maker's
        bootloader behaves, written from the wire format alone (not from
        midi/Protocol.h) so that it checks the updater rather than agreeing
        with it.

        Ports "Halden55 boot" in boot mode, "Halden55" after a normal start.
        For the maker 00 6E 2A and its MIDI id it answers, answerMilliseconds
        after the request: identity (00, short or long form) with 01 and the
        boot-mode byte; version (03) with 04 and the version, a little-endian
        int32 in 7-in-8 packing; in boot mode, finish (55) with 55 and 00 when
        the image arrived intact, else 01; anything else it ignores. The
        erase (51 01) keeps it busy for the erase time, each data message
        (52 00, 590 payload bytes) for the flash-write time, and a message
        arriving while it is busy is lost.
        After the trailer (52 01, 7 bytes) it restarts (ports away for the
        restart time) and reports the trailer's identifier if the image was
        intact (erase first, exactly 515 data messages, none lost, checksum
        the payload sum modulo 16384, low 7 bits first), else its old version.

        Threads: messages arrive on the sender's thread, timed work runs on
        the clock's thread; `lock` guards the state. The clock and the ports
        must outlive the pedal.
    */
    class SimulatedPedal final : public MidiDevice
    {
    public:
        enum class Mode
        {
            off,        // no ports (absent)
            boot,       // "Halden55 boot": takes updates
            restarting, // ports gone
            normal      // "Halden55": runs its firmware
        };

        struct Received
        {
            double time; // the clock's milliseconds
            std::vector<juce::uint8> bytes;
        };

        struct State
        {
            Mode mode;
            juce::int32 version; // what it reports now
            bool imageIntact;    // the last update's trailer check
            int dataMessagesWritten;
            int messagesLost; // arrived while busy
            int restarts;
        };

        static constexpr const char* bootPortName = "Halden55 boot";
        static constexpr const char* normalPortName = "Halden55";

        SimulatedPedal (SimClock& clock, DevicePorts& ports, PedalSettings settings = {});
        ~SimulatedPedal() override;

        /** Connects the pedal: publishes its ports (and the scenario's other
            devices) in the thread of the caller. False when the ports could
            not be made. */
        bool plugIn();

        /** The owner restarts the pedal into boot mode (the footswitch held
            at power-up): its ports go, and come back as "... boot" after the
            restart time. Any thread. */
        void restartInBootMode();

        /** The second pedal of the "two-pedals" scenarios, or null. */
        const SimulatedPedal* getTwin() const { return twin.get(); }

        /** Every message received, in order, with its time. */
        std::vector<Received> getReceived() const;
        State getState() const;

        /** Told of what the pedal does, one line each, from whichever thread
            it happens on, with the pedal's lock held: it must not call the
            pedal. Set it before plugIn. */
        void setLogger (std::function<void (const juce::String&)> logger);

        void handleMessageFromHost (const juce::MidiMessage& message) override;

    private:
        struct Shared;
        class SilentDevice;

        void scheduleSend (double delay, std::vector<juce::uint8> bytes);
        void scheduleWork (double at, std::function<void (SimulatedPedal&)> work);
        void log (const juce::String& line);
        void publish (Mode newMode);
        /** The host's names of the pedal's input and output in this mode, in the scenario's naming style. */
        std::pair<juce::String, juce::String> portNames (Mode newMode) const;
        void startErase (double now);
        void write (double now, const std::vector<juce::uint8>& arguments);
        void finishUpdate (double now, const std::vector<juce::uint8>& trailer);
        void restart();
        void floodOnce();
        void playOnce();
        /** The logger, for the twin: its lines marked as the other pedal's. */
        std::function<void (const juce::String&)> twinLogger() const;
        std::vector<juce::uint8> compose (juce::uint8 command, const std::vector<juce::uint8>& arguments = {}) const;

        SimClock& clock;
        DevicePorts& ports;
        const PedalSettings settings;
        std::shared_ptr<Shared> shared;
        std::vector<std::unique_ptr<SilentDevice>> others;
        std::unique_ptr<SimulatedPedal> twin;
        int clockTicks = 0; // guarded by lock

        mutable std::mutex lock;
        std::function<void (const juce::String&)> logger;
        std::vector<Received> received; // guarded by lock
        Mode mode = Mode::off;          // guarded by lock
        juce::int32 version;            // guarded by lock
        double busyUntil = 0.0;         // guarded by lock

        // The update under way, guarded by lock.
        bool erased = false;
        bool firmwareLost = false;
        bool damaged = false;
        int dataWritten = 0;
        juce::uint32 payloadSum = 0;
        bool intact = false;
        juce::int32 versionAfterRestart = 0;
        int lost = 0;
        int restarts = 0;
        size_t floodSent = 0;          // guarded by lock
        int identityRequestsHeard = 0; // guarded by lock
    };

    /** "off", "boot", "restarting" or "normal", as the reports and the
        pedal program print the mode. */
    juce::String getModeName (SimulatedPedal::Mode mode);
} // namespace sim
