/*
 * Plays a pedal on a pair of virtual ports: it answers requests, takes an erase and a firmware
 * image, judges the image and restarts, with one scenario's misbehaviour mixed in. plugIn()
 * publishes the ports; handleMessageFromHost() then records each message and changes the state
 * under the lock, while replies and port changes go through scheduleWork() to the clock's thread.
 * busyUntil links the steps: a message for the pedal that comes before it is lost, as on a device
 * busy with its flash. Calls into the ports are made without holding the state's lock.
 */
#include "sim/SimulatedPedal.h"

namespace sim
{
    namespace
    {
        // Read in both directions and for the usage text, which keeps this order. A scenario left
        // out here could not be chosen by name, and its own name would come out empty.
        const std::vector<std::pair<PedalScenario, const char*>> scenarioNames {
            { PedalScenario::healthy, "healthy" },
            { PedalScenario::absent, "absent" },
            { PedalScenario::notInBootMode, "not-in-boot-mode" },
            { PedalScenario::neverReturns, "never-returns" },
            { PedalScenario::returnsLate, "returns-late" },
            { PedalScenario::returnsWithAnotherVersion, "returns-with-another-version" },
            { PedalScenario::returnsSilent, "returns-silent" },
            { PedalScenario::identityAfter400ms, "identity-after-400ms" },
            { PedalScenario::foreignMakerIdentity, "foreign-maker-identity" },
            { PedalScenario::synthFirst, "synth-first" },
            { PedalScenario::namesDiffer, "names-differ" },
            { PedalScenario::flood, "flood" },
            { PedalScenario::vanishesMidUpload, "vanishes-mid-upload" },
            { PedalScenario::namesWindowsNew, "names-windows-new" },
            { PedalScenario::namesNumbered, "names-numbered" },
            { PedalScenario::namesTruncated, "names-truncated" },
            { PedalScenario::appearsLate, "appears-late" },
            { PedalScenario::portBusy, "port-busy" },
            { PedalScenario::manyPorts, "many-ports" },
            { PedalScenario::noMidiSystem, "no-midi-system" },
            { PedalScenario::inputStartsLate, "input-starts-late" },
            { PedalScenario::twoPedals, "two-pedals" },
            { PedalScenario::twoPedalsInBootMode, "two-pedals-in-boot-mode" },
        };

        // Windows' classic MIDI API cuts port names to this many characters.
        constexpr int classicNameLength = 31;

        /** A device's input and output names as the host shows them in the
            scenario's style, from the name the device gives itself. */
        std::pair<juce::String, juce::String> styledNames (PedalScenario scenario, const juce::String& device)
        {
            switch (scenario)
            {
                case PedalScenario::namesDiffer:
                    return { device, device + " Out" };
                case PedalScenario::namesWindowsNew:
                    // Windows MIDI Services: the first input takes the
                    // group terminal block's name, the output the product's.
                    return { device + " _ MIDI IN", device };
                case PedalScenario::namesNumbered:
                    return { "MIDIIN2 (" + device + ")", "MIDIOUT2 (" + device + ")" };
                case PedalScenario::namesTruncated:
                {
                    // The device calls itself by 40 characters; the host shows 31.
                    const auto full = (device + " USB MIDI Interface Port 1 of 1").substring (0, 40);
                    // Both names are cut alike and so still match each other. "Orbit Synth" (11
                    // characters) grows to 42, is cut to 40 and then to 31, which leaves "Orbit
                    // Synth USB MIDI Interface " with its trailing space and without the port
                    // number.
                    return { full.substring (0, classicNameLength), full.substring (0, classicNameLength) };
                }
                default:
                    return { device, device };
            }
        }

        // The wire, as the pedal's maker defines it.
        constexpr juce::uint8 sysexStart = 0xF0, sysexEnd = 0xF7;
        constexpr juce::uint8 maker[] { 0x00, 0x6E, 0x2A };
        // Differs from the maker above in the last byte only, so that a host has to compare all
        // three to tell them apart.
        constexpr juce::uint8 foreignMaker[] { 0x00, 0x6E, 0x2B };
        constexpr juce::uint8 longFormTail[] { 0x00, 0x66, 0x77 };

        // Some codes serve both ways: the pedal answers a finishRequest with a finishRequest that
        // carries a result byte.
        constexpr juce::uint8 identityRequest = 0x00, identityReply = 0x01, versionRequest = 0x03,
                              versionReply = 0x04, erase = 0x51, data = 0x52, eraseDone = 0x53,
                              packageAck = 0x54, finishRequest = 0x55;

        // An image counts as intact with exactly this many data messages. At 590 payload bytes
        // each that is 515 * 590 = 303850 bytes, the trailer not included.
        constexpr int dataMessagesInImage = 515;
        constexpr int payloadPerDataMessage = 590;
        // Two checksum bytes and a version of five packed bytes.
        constexpr int trailerSize = 7;

        /** No arguments (short form) or 00 66 77 (long form). */
        bool isRequestForm (const std::vector<juce::uint8>& arguments)
        {
            return arguments.empty() || arguments == std::vector<juce::uint8> (std::begin (longFormTail), std::end (longFormTail));
        }

        /** Four bytes, least significant first, in 7-in-8 packing: a byte of
            the high bits (0x40 for the first byte down to 0x08 for the
            fourth), then the four bytes without them. */
        std::vector<juce::uint8> packVersion (juce::int32 version)
        {
            // Unsigned, so that the shifts are plain bit moves for a negative version too. Version
            // 1200 is 0x04B0: its low byte B0 gives 30 and sets 0x40 in the first byte, its next
            // byte is 04, and the result is 40 30 04 00 00.
            const auto v = (juce::uint32) version;
            std::vector<juce::uint8> packed { 0 };
            for (int k = 0; k < 4; ++k)
            {
                const auto byte = (juce::uint8) ((v >> (8 * k)) & 0xFF);
                if ((byte & 0x80) != 0)
                    packed[0] = (juce::uint8) (packed[0] | (0x40 >> k));
                packed.push_back ((juce::uint8) (byte & 0x7F));
            }
            return packed;
        }

        // The inverse of packVersion(): 40 30 04 00 00 gives back 0xB0 + 0x04 * 256 = 1200. It
        // reads five bytes without a length of its own, so the caller must have checked that they
        // are there.
        juce::int32 unpackVersion (const juce::uint8* packed)
        {
            juce::uint32 v = 0;
            for (int k = 0; k < 4; ++k)
            {
                auto byte = (juce::uint32) packed[1 + k];
                if ((packed[0] & (0x40 >> k)) != 0)
                    byte |= 0x80;
                v |= byte << (8 * k);
            }
            return (juce::int32) v;
        }

        // Shows the first bytes up to the limit and then the total, so that a data message of 599
        // bytes still fits on one log line.
        juce::String hex (const std::vector<juce::uint8>& bytes, size_t limit = 12)
        {
            juce::String s;
            for (size_t i = 0; i < bytes.size() && i < limit; ++i)
                s << juce::String::toHexString (bytes[i]).paddedLeft ('0', 2).toUpperCase() << ' ';
            if (bytes.size() > limit)
                s << "... (" << (int) bytes.size() << " bytes)";
            return s.trimEnd();
        }
    } // namespace

    juce::String getModeName (SimulatedPedal::Mode mode)
    {
        switch (mode)
        {
            case SimulatedPedal::Mode::off: return "off";
            case SimulatedPedal::Mode::boot: return "boot";
            case SimulatedPedal::Mode::restarting: return "restarting";
            case SimulatedPedal::Mode::normal: return "normal";
        }
        return {};
    }

    juce::String getScenarioName (PedalScenario scenario)
    {
        for (auto& [s, name] : scenarioNames)
            if (s == scenario)
                return name;
        return {};
    }

    // The match is exact, including upper and lower case.
    std::optional<PedalScenario> findScenario (const juce::String& name)
    {
        for (auto& [s, n] : scenarioNames)
            if (name == n)
                return s;
        return std::nullopt;
    }

    juce::StringArray getScenarioNames()
    {
        juce::StringArray names;
        for (auto& entry : scenarioNames)
            names.add (entry.second);
        return names;
    }

    //==============================================================================
    /** What the pedal's timed work holds on to: it runs only while the pedal
        lives, and the pedal's destructor waits for one under way. */
    struct SimulatedPedal::Shared
    {
        explicit Shared (SimulatedPedal& p)
            : pedal (&p) {}

        // Held for the whole run of a piece of work, not just for the test of the pointer. That is
        // what makes the destructor wait, and it also means that such work must never destroy the
        // pedal.
        std::mutex workLock;
        SimulatedPedal* pedal; // guarded by workLock; null once the pedal is going
    };

    /** A port pair that never answers: a synth on the same computer. */
    class SimulatedPedal::SilentDevice final : public MidiDevice
    {
    public:
        void handleMessageFromHost (const juce::MidiMessage&) override {}
    };

    // Nothing is visible to the host yet; the ports come with plugIn().
    SimulatedPedal::SimulatedPedal (SimClock& c, DevicePorts& p, PedalSettings s)
        : clock (c)
        , ports (p)
        , settings (s)
        , shared (std::make_shared<Shared> (*this))
        , version (s.oldVersion)
    {
    }

    SimulatedPedal::~SimulatedPedal()
    {
        {
            // Once this lock has been had, no work is running and whatever is still queued finds a
            // null pointer and does nothing. Only then are the ports taken away.
            const std::lock_guard<std::mutex> l (shared->workLock);
            shared->pedal = nullptr;
        }

        ports.withdrawPorts (*this);
        for (auto& o : others)
            ports.withdrawPorts (*o);
    }

    void SimulatedPedal::setLogger (std::function<void (const juce::String&)> newLogger)
    {
        const std::lock_guard<std::mutex> l (lock);
        logger = std::move (newLogger);
    }

    // Call with the lock held, as all callers here do. The logger thus runs under the lock and
    // must not call getState(), getReceived() or setLogger() on the same pedal, which would
    // deadlock.
    void SimulatedPedal::log (const juce::String& line)
    {
        if (logger)
            logger (line);
    }

    // Tells whether the ports could be made; the scenarios that publish none on purpose count as a
    // success. The switch handles what must come before the pedal's own ports, such as devices
    // listed ahead of it, and the code after it what must come later.
    bool SimulatedPedal::plugIn()
    {
        switch (settings.scenario)
        {
            case PedalScenario::absent:
            case PedalScenario::noMidiSystem:
                return true;

            case PedalScenario::synthFirst:
                // The second name begins with the first, so a search by the start of a name finds
                // both.
                for (auto name : { "Orbit Synth", "Orbit Synth MIDI 2" })
                {
                    others.push_back (std::make_unique<SilentDevice>());
                    if (! ports.publishPorts (*others.back(), name, name))
                        return false;
                }
                break;

            case PedalScenario::namesWindowsNew:
            case PedalScenario::namesNumbered:
            case PedalScenario::namesTruncated:
            {
                // A synth named in the same style, listed first: never the pedal's partner.
                others.push_back (std::make_unique<SilentDevice>());
                const auto [in, out] = styledNames (settings.scenario, "Orbit Synth");
                if (! ports.publishPorts (*others.back(), in, out))
                    return false;
                break;
            }

            case PedalScenario::manyPorts:
                for (int port = 1; port <= 16; ++port)
                {
                    others.push_back (std::make_unique<SilentDevice>());
                    const auto name = "Studio Interface Port " + juce::String (port);
                    if (! ports.publishPorts (*others.back(), name, name))
                        return false;
                }
                break;

            case PedalScenario::twoPedals:
            {
                // The other pedal was plugged in first: it is listed first.
                auto twinSettings = settings;
                // The changed scenario also ends the recursion: a copy that kept twoPedals would
                // plug in a twin of its own, and so on without end. This twin starts in normal
                // mode, where it answers identity and version requests but takes no erase or data.
                twinSettings.scenario = PedalScenario::notInBootMode;
                twin = std::make_unique<SimulatedPedal> (clock, ports, twinSettings);
                twin->setLogger (twinLogger());
                if (! twin->plugIn())
                    return false;
                break;
            }

            case PedalScenario::inputStartsLate:
                ports.startInputsLate (settings.inputStartMilliseconds);
                break;

            case PedalScenario::appearsLate:
                // Success is returned before the ports exist. If publishing fails later, that
                // shows only in the mode, which becomes off, and in the log.
                scheduleWork (clock.now() + settings.appearAfterMilliseconds, [] (SimulatedPedal& p) { p.publish (Mode::boot); });
                return true;

            default:
                break;
        }

        // The mode is set before the ports go up, because a host may send as soon as it sees them,
        // and a message that arrives in any mode but boot or normal gets no answer. publish() sets
        // the mode again, to off if the ports could not be made.
        const auto first = settings.scenario == PedalScenario::notInBootMode ? Mode::normal : Mode::boot;
        {
            const std::lock_guard<std::mutex> l (lock);
            mode = first;
        }
        publish (first);

        if (settings.scenario == PedalScenario::portBusy)
            ports.refuseOpening (*this, clock.now() + settings.busyMilliseconds);

        if (settings.scenario == PedalScenario::flood)
            scheduleWork (clock.now() + settings.floodMilliseconds, [] (SimulatedPedal& p) { p.floodOnce(); });

        if (settings.scenario == PedalScenario::inputStartsLate)
            scheduleWork (clock.now() + settings.midiClockMilliseconds, [] (SimulatedPedal& p) { p.playOnce(); });

        if (settings.scenario == PedalScenario::twoPedalsInBootMode)
        {
            // Plugged in after this one: listed after it.
            auto twinSettings = settings;
            // A healthy twin starts in boot mode as well and makes no further twin.
            twinSettings.scenario = PedalScenario::healthy;
            twin = std::make_unique<SimulatedPedal> (clock, ports, twinSettings);
            twin->setLogger (twinLogger());
            if (! twin->plugIn())
                return false;
        }

        // Read back rather than assumed, since publish() reports a failure through the mode alone.
        const std::lock_guard<std::mutex> l (lock);
        return mode != Mode::off;
    }

    void SimulatedPedal::floodOnce()
    {
        // What a busy MIDI cable carries besides the pedal's answers: other
        // makers' SysEx (one long), this maker's messages for another model,
        // channel and real-time messages, and this pedal's own notices and
        // replies that nobody asked for.
        std::vector<std::vector<juce::uint8>> kinds {
            { sysexStart, 0x00, 0x20, 0x33, 0x01, 0x00, 0x10, 0x7F, sysexEnd },
            { sysexStart, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0x00, sysexEnd },
            { sysexStart, maker[0], maker[1], maker[2], 0x00, 0x3A, versionReply, 0x00, 0x01, 0x02, 0x03, 0x04, sysexEnd },
            { 0x90, 0x40, 0x7F },
            compose (identityReply, { 0x01 }),
            { 0xF8 },
            compose (eraseDone),
            { sysexStart, 0x00, 0x6E, 0x2B, 0x00, 0x39, versionReply, 0x00, 0x01, 0x02, 0x03, 0x04, sysexEnd },
            compose (packageAck),
            { 0xFE },
            { 0xC0, 0x05 },
            compose (finishRequest, { 0x01 }),
            { sysexStart, maker[0], maker[1] }, // cut short
        };
        std::vector<juce::uint8> longForeign (1024, 0x55);
        longForeign.front() = sysexStart;
        longForeign[1] = 0x7D;
        longForeign.back() = sysexEnd;
        kinds.push_back (longForeign);

        std::vector<juce::uint8> bytes;
        {
            // The lock covers only the choice of the message; it is released before the send.
            const std::lock_guard<std::mutex> l (lock);
            // The 14 kinds take turns. The count goes up here, before the test below, so the 50th
            // message, which would have been kind 49 % 14 = 7, is the first to be replaced by a
            // version reply.
            bytes = kinds[floodSent++ % kinds.size()];
            // A stray version reply with the old version, now and then.
            if (floodSent % 50 == 0)
                bytes = compose (versionReply, packVersion (settings.oldVersion));
        }

        ports.sendToHost (*this, juce::MidiMessage (bytes.data(), (int) bytes.size()));
        // Each run books the next one only after its own send, so runs never pile up. The chain
        // goes on through restarts and ends with the pedal.
        scheduleWork (clock.now() + settings.floodMilliseconds, [] (SimulatedPedal& p) { p.floodOnce(); });
    }

    void SimulatedPedal::playOnce()
    {
        // A pedal on a busy rig: MIDI clock, active sensing now and then, and
        // a note every few ticks, none of it asked for.
        std::vector<juce::uint8> bytes { 0xF8 };
        {
            const std::lock_guard<std::mutex> l (lock);
            // Sensing falls on ticks 7, 22, 37 and so on, which leave 1 when divided by 3, while
            // the note ticks (2, 5, 8, 11) leave 2. The two never meet, so every note-on gets its
            // note-off three ticks later.
            const int tick = clockTicks++;
            if (tick % 15 == 7)
                bytes = { 0xFE };
            else if (tick % 6 == 2)
                bytes = { 0x90, 0x3C, 0x64 };
            else if (tick % 6 == 5)
                bytes = { 0x80, 0x3C, 0x00 };
        }

        ports.sendToHost (*this, juce::MidiMessage (bytes.data(), (int) bytes.size()));
        scheduleWork (clock.now() + settings.midiClockMilliseconds, [] (SimulatedPedal& p) { p.playOnce(); });
    }

    std::function<void (const juce::String&)> SimulatedPedal::twinLogger() const
    {
        // Copies the logger as it is now: one set after plugIn() does not reach the twin.
        if (! logger)
            return {};
        return [log = logger] (const juce::String& line) { log ("other pedal: " + line); };
    }

    std::pair<juce::String, juce::String> SimulatedPedal::portNames (Mode newMode) const
    {
        // Boot mode has a name of its own; every other mode gets the normal one.
        return styledNames (settings.scenario, newMode == Mode::boot ? bootPortName : normalPortName);
    }

    void SimulatedPedal::publish (Mode newMode)
    {
        // Runs in plugIn() and, after a delay or a restart, on the clock's thread. The ports are
        // made first and the mode follows their result, so a failure leaves a pedal that is off.
        const auto [name, outputName] = portNames (newMode);
        const bool ok = ports.publishPorts (*this, name, outputName);

        const std::lock_guard<std::mutex> l (lock);
        mode = ok ? newMode : Mode::off;
        log (ok ? "ports \"" + name + "\" up" : "ports \"" + name + "\" could not be made");
    }

    std::vector<SimulatedPedal::Received> SimulatedPedal::getReceived() const
    {
        // Copied under the lock, as messages may arrive while the caller reads. The list also
        // holds messages that were lost or meant for another device.
        const std::lock_guard<std::mutex> l (lock);
        return received;
    }

    SimulatedPedal::State SimulatedPedal::getState() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return { mode, version, intact, dataWritten, lost, restarts };
    }

    std::vector<juce::uint8> SimulatedPedal::compose (juce::uint8 command, const std::vector<juce::uint8>& arguments) const
    {
        // Only the identity reply carries the foreign maker; other replies keep the pedal's own.
        const auto* makerId = settings.scenario == PedalScenario::foreignMakerIdentity && command == identityReply
                                  ? foreignMaker
                                  : maker;
        const juce::uint8 header[] { sysexStart, makerId[0], makerId[1], makerId[2],
                                     (juce::uint8) (settings.midiId >> 8), (juce::uint8) (settings.midiId & 0xFF), command };

        // Sized first: GCC 12 sees a false out-of-bounds copy in an insert
        // that grows a vector built from an initialiser list.
        std::vector<juce::uint8> bytes (std::size (header) + arguments.size() + 1);
        std::copy (std::begin (header), std::end (header), bytes.begin());
        std::copy (arguments.begin(), arguments.end(), bytes.begin() + (long) std::size (header));
        bytes.back() = sysexEnd;
        return bytes;
    }

    //==============================================================================
    void SimulatedPedal::scheduleWork (double at, std::function<void (SimulatedPedal&)> work)
    {
        // The queued action holds only a weak reference, so it does not keep Shared alive. Both
        // tests are needed: lock() can still succeed while the destructor runs, and the null
        // pointer then tells that the pedal is going. The local reference keeps the mutex alive
        // until the guard has let go of it.
        clock.schedule (at, [weak = std::weak_ptr<Shared> (shared), work = std::move (work)] {
            if (auto s = weak.lock())
            {
                const std::lock_guard<std::mutex> l (s->workLock);
                if (s->pedal != nullptr)
                    work (*s->pedal);
            }
        });
    }

    void SimulatedPedal::scheduleSend (double delay, std::vector<juce::uint8> bytes)
    {
        // The bytes are fixed now and sent later whatever has happened to the mode in between.
        scheduleWork (clock.now() + delay, [bytes = std::move (bytes)] (SimulatedPedal& p) { p.ports.sendToHost (p, juce::MidiMessage (bytes.data(), (int) bytes.size())); });
    }

    void SimulatedPedal::handleMessageFromHost (const juce::MidiMessage& message)
    {
        // Read once, so that the record, the busy test and the next busy period all count from the
        // same moment.
        const double now = clock.now();
        const auto* raw = message.getRawData();
        const std::vector<juce::uint8> bytes (raw, raw + message.getRawDataSize());

        const std::lock_guard<std::mutex> l (lock);
        // Recorded before any test, so that the report also shows messages that are ignored or
        // lost.
        received.push_back ({ now, bytes });

        if (mode != Mode::boot && mode != Mode::normal)
            return;

        // F0, maker, MIDI id, command, ..., F7; anything else is not for us.
        const bool ours = bytes.size() >= 8 && bytes.front() == sysexStart && bytes.back() == sysexEnd
                          && std::equal (std::begin (maker), std::end (maker), bytes.begin() + 1)
                          && bytes[4] == (settings.midiId >> 8) && bytes[5] == (settings.midiId & 0xFF);
        if (! ours)
            return;

        const auto command = bytes[6];
        // What lies between the command and the end byte. The shortest message accepted, 8 bytes,
        // gives an empty list; the length test above keeps the two iterators in order.
        const std::vector<juce::uint8> arguments (bytes.begin() + 7, bytes.end() - 1);

        // A message that arrives exactly at busyUntil is heard. A lost one is neither answered nor
        // counted as written, and a lost erase or data message also spoils the image, while a lost
        // identity or version request does not.
        if (now < busyUntil)
        {
            ++lost;
            firmwareLost = firmwareLost || command == erase || command == data;
            log ("lost " + hex (bytes) + " (busy)");
            return;
        }

        // The count goes up inside the condition, after the other tests, so only well-formed
        // identity requests are counted. With two to be missed, the first and second end here and
        // the third falls through to the next branch. The count is never reset, not even by a
        // restart.
        if (command == identityRequest && isRequestForm (arguments) && ++identityRequestsHeard <= settings.identityRequestsMissed)
        {
            log ("identity request missed");
        }
        else if (command == identityRequest && isRequestForm (arguments))
        {
            // The argument tells the host the mode: 1 for boot, 0 for normal.
            const auto reply = compose (identityReply, { (juce::uint8) (mode == Mode::boot ? 0x01 : 0x00) });
            const bool slow = settings.scenario == PedalScenario::identityAfter400ms;
            scheduleSend (slow ? settings.slowIdentityMilliseconds : settings.answerMilliseconds, reply);
            log ("identity request answered");
        }
        else if (command == versionRequest && isRequestForm (arguments))
        {
            // Holds in boot mode as well as after the restart; identity requests are still
            // answered.
            if (settings.scenario == PedalScenario::returnsSilent)
            {
                log ("version request ignored");
                return;
            }

            scheduleSend (settings.answerMilliseconds, compose (versionReply, packVersion (version)));
            log ("version request answered with " + juce::String (version));
        }
        else if (mode == Mode::boot && command == erase && arguments == std::vector<juce::uint8> { 0x01 })
        {
            startErase (now);
        }
        else if (mode == Mode::boot && command == data && ! arguments.empty())
        {
            // A first argument of 1 with 8 arguments in all (1 + 2 checksum + 5 version bytes) is
            // the trailer. Everything else goes to write(), where a wrong form marks the image as
            // damaged instead of being passed over.
            if (arguments[0] == 0x01 && arguments.size() == 1 + trailerSize)
                finishUpdate (now, arguments);
            else
                write (now, arguments);
        }
        else if (mode == Mode::boot && command == finishRequest && arguments.empty())
        {
            // 0 for an intact image, 1 for any other. As it is answered in boot mode only, the
            // verdict on a finished image can be had just between the end of the trailer's busy
            // time and restart().
            scheduleSend (settings.answerMilliseconds, compose (finishRequest, { (juce::uint8) (intact ? 0x00 : 0x01) }));
        }
    }

    void SimulatedPedal::startErase (double now)
    {
        // Starts a new attempt with no trace of the last, so that a retry after a spoiled image
        // can succeed. Only the total of lost messages is kept, as it counts for the whole run.
        erased = true;
        firmwareLost = false;
        damaged = false;
        dataWritten = 0;
        payloadSum = 0;
        intact = false;
        busyUntil = now + settings.eraseMilliseconds;
        log ("erasing");

        // The delay counts from a moment no earlier than the one busyUntil counts from, so a host
        // that answers this notice at once is heard.
        if (settings.acknowledgements)
            scheduleSend (settings.eraseMilliseconds, compose (eraseDone));
    }

    void SimulatedPedal::write (double now, const std::vector<juce::uint8>& arguments)
    {
        // A proper data message has 591 arguments, a leading 0 and 590 payload bytes. The mark
        // stays until the next erase, and the message is still counted and acknowledged, so the
        // host learns of the fault only at the end. The caller has made sure that there is a first
        // argument.
        if (! erased || arguments[0] != 0x00 || arguments.size() != 1 + payloadPerDataMessage)
            damaged = true;

        ++dataWritten;
        // Starts at 1 to leave out the leading byte; the bytes are summed as sent, not unpacked.
        for (size_t i = 1; i < arguments.size(); ++i)
            payloadSum += arguments[i];
        busyUntil = now + settings.flashWriteMilliseconds;

        if (settings.acknowledgements)
            scheduleSend (settings.flashWriteMilliseconds, compose (packageAck));

        // Gone at once for whatever follows; the ports themselves cannot be
        // withdrawn inside a delivery, so they go on the clock's thread.
        if (settings.scenario == PedalScenario::vanishesMidUpload && dataWritten == settings.vanishAfterDataMessages)
        {
            mode = Mode::off;
            log ("gone for good after " + juce::String (dataWritten) + " data messages");
            scheduleWork (now, [] (SimulatedPedal& p) { p.ports.withdrawPorts (p); });
        }
    }

    void SimulatedPedal::finishUpdate (double now, const std::vector<juce::uint8>& arguments)
    {
        const auto* trailer = arguments.data() + 1;
        // The checksum is the sum's low 14 bits in two 7-bit bytes, low one first. A sum of 20000
        // leaves 3616, sent as 0x20 and 0x1C (28 * 128 + 32).
        const auto sum = payloadSum % 16384;
        const bool checksumMatches = trailer[0] == (sum & 0x7F) && trailer[1] == (sum >> 7);
        const auto identifier = unpackVersion (trailer + 2);

        // Each condition can fail alone: one data message lost to a busy pedal leaves 514 of 515
        // and a wrong count, however good the trailer is.
        intact = erased && ! firmwareLost && ! damaged && dataWritten == dataMessagesInImage && checksumMatches;
        // Any data message after this needs a new erase first; without one it marks the image as
        // damaged.
        erased = false;

        // In this scenario the other version comes back whether or not the image was good.
        // Otherwise a damaged image keeps the present version, so the host can tell the failure by
        // asking for it. The value waits in versionAfterRestart, as requests before the restart
        // must still get the old one.
        if (settings.scenario == PedalScenario::returnsWithAnotherVersion)
            versionAfterRestart = settings.anotherVersion;
        else
            versionAfterRestart = intact ? identifier : version;

        log (juce::String ("image ") + (intact ? "intact" : "damaged") + " (" + juce::String (dataWritten) + " data messages, "
             + juce::String (lost) + " lost, checksum " + (checksumMatches ? "ok" : "wrong") + "); restarting");

        busyUntil = now + settings.flashWriteMilliseconds;

        if (settings.acknowledgements)
            scheduleSend (settings.flashWriteMilliseconds, compose (packageAck));

        // The finishing time comes on top of the busy time, which gives the last acknowledgement
        // time to leave before the ports go down.
        scheduleWork (busyUntil + settings.finishingMilliseconds, [] (SimulatedPedal& p) { p.restart(); });
    }

    void SimulatedPedal::restartInBootMode()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            // Set before the ports are withdrawn, so that a message arriving in between is
            // recorded but not answered. The version, the restart count and what is known of the
            // image stay as they are.
            mode = Mode::restarting;
            log ("restarting into boot mode");
        }

        ports.withdrawPorts (*this);
        scheduleWork (clock.now() + settings.restartMilliseconds, [] (SimulatedPedal& p) { p.publish (Mode::boot); });
    }

    void SimulatedPedal::restart()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            mode = Mode::restarting;
            // The new version takes effect together with the mode, under one lock, so getState()
            // never shows one without the other.
            version = versionAfterRestart;
            ++restarts;
            log ("ports down");
        }

        ports.withdrawPorts (*this);

        // The mode then stays at restarting, and the restart has already been counted.
        if (settings.scenario == PedalScenario::neverReturns)
            return;

        const auto away = settings.scenario == PedalScenario::returnsLate ? settings.lateRestartMilliseconds
                                                                          : settings.restartMilliseconds;
        // The pedal comes back in normal mode even after a damaged image; only its version then
        // tells the difference.
        scheduleWork (clock.now() + away, [] (SimulatedPedal& p) { p.publish (Mode::normal); });
    }
} // namespace sim
