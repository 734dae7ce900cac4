#include "midi/Midi.h"

#include "midi/Protocol.h"

#include <algorithm>
#include <map>

namespace midi
{
    namespace
    {
        // sendAndReceive looks for a reply after each pause of this length.
        constexpr int replyPauseMs = 10;
        // A version asked for to tell two pedals apart: as long as the
        // Downloader waits for one.
        constexpr int versionReplyTries = 20;

        juce::MidiMessage toMessage (const juce::Array<juce::uint8>& bytes)
        {
            // Firmware packages come whole and go out unchanged; everything
            // else is SysEx data that still needs its F0 and F7.
            if (! bytes.isEmpty() && bytes.getFirst() == 0xf0)
                return juce::MidiMessage (bytes.begin(), bytes.size(), 0.0);

            if (bytes.isEmpty())
                return juce::MidiMessage(); // F0 F7

            return juce::MidiMessage::createSysExMessage (bytes.begin(), bytes.size());
        }
    } // namespace

    Midi::Midi (MidiService& midiService, runtime::Clock& pauseClock)
        : Midi (midiService, pauseClock, Options()) {}

    Midi::Midi (MidiService& midiService, runtime::Clock& pauseClock, Options options)
        : requestForm (options.requestForm)
        , service (midiService)
        , clock (pauseClock)
    {
    }

    Midi::~Midi()
    {
        // The ports go first: once the input is released no callback can
        // still be running into the buffer, the flags or the events.
        closeMidiDevice();
    }

    bool Midi::openMidiDevice (juce::uint16 id)
    {
        if (! open (id, nullptr))
            return false;

        // What else is listed beside the pedal, for its restart.
        const auto& answer = lastSearch.answers[(size_t) lastSearch.found];
        otherPedalListed = lastSearch.countPedals() > 1;
        inputsBesidePedal = lastSearch.inputNames;
        outputsBesidePedal = lastSearch.outputNames;
        inputsBesidePedal.remove (answer.inputPosition);
        outputsBesidePedal.remove (answer.outputPosition);
        updatedInputName = answer.name;
        updatedDevice = answer.device;
        otherPedalVersion.reset();
        return true;
    }

    namespace
    {
        /** Positions in `now` that were not in `before`. Only names are
            listed, and a pedal that restarts comes back under the name its
            twin already has ("Halden55" twice): a name cannot tell which of
            the two is the returning one, only that the name is listed once
            more than before. The positions over the count are taken as new,
            the later ones: a service lists a port it has just made after
            older ones of the same name. */
        std::vector<int> newlyListed (const juce::StringArray& before, const juce::StringArray& now)
        {
            std::vector<int> positions;
            std::map<juce::String, int> seen;
            for (int k = 0; k < now.size(); ++k)
            {
                int earlier = 0;
                for (const auto& name : before)
                    earlier += name == now[k] ? 1 : 0;
                if (++seen[now[k]] > earlier)
                    positions.push_back (k);
            }
            return positions;
        }
    } // namespace

    namespace
    {
        int countOf (const juce::StringArray& names, const juce::String& name)
        {
            return (int) std::count (names.begin(), names.end(), name);
        }
    } // namespace

    MidiIf::Restart Midi::reopenRestartedDevice (juce::uint16 id)
    {
        // The lists are read once for the whole attempt: the run's log
        // counts one listing to each.
        RestartSearch restart;
        restart.inputNames = service.getInputNames();
        restart.outputNames = service.getOutputNames();
        restart.newInputs = newlyListed (inputsBesidePedal, restart.inputNames);
        restart.newOutputs = newlyListed (outputsBesidePedal, restart.outputNames);

        // Still listed under the name it was updated on: by its device where
        // the service names it, else by one more of the name than beside it.
        updatedPedalListed = false;
        if (updatedDevice.isEmpty())
            updatedPedalListed = countOf (restart.inputNames, updatedInputName) > countOf (inputsBesidePedal, updatedInputName);
        for (int k = 0; k < restart.inputNames.size() && updatedDevice.isNotEmpty() && ! updatedPedalListed; ++k)
            updatedPedalListed = restart.inputNames[k] == updatedInputName && service.getInputDevice (k) == updatedDevice;

        bool cannotTell = false;
        Pairs candidates, others;
        restart.choose = [this, &cannotTell, &candidates, &others] (const PortSearchReport& report) {
            return chooseRestarted (report, cannotTell, candidates, others);
        };

        const auto opened = [this] { return protocol::isBootPortName (deviceName) ? Restart::inBootMode : Restart::back; };
        if (open (id, &restart))
            return opened();

        // Nothing tells the devices apart: the other pedal's version, read
        // while the updated one is away, is what can show which of two is
        // the updated one afterwards.
        const bool namesOnly = updatedDevice.isEmpty() && otherPedalListed;
        if (! cannotTell)
        {
            if (namesOnly && ! updatedPedalListed && ! otherPedalVersion.has_value() && ! others.empty())
            {
                otherPedalVersion = readVersionOn (id, restart, others.front());
                if (searchLog && otherPedalVersion.has_value())
                    searchLog ("search: the other pedal's version, read while the updated one was away: "
                               + juce::String::toHexString (otherPedalVersion->begin(), otherPedalVersion->size()).toUpperCase());
            }
            return Restart::notBack;
        }

        // Each is asked for its version: the one that answers otherwise
        // than the other pedal did is the updated one, whatever it answers.
        if (namesOnly && otherPedalVersion.has_value())
        {
            Pairs differing;
            for (const auto& candidate : candidates)
                if (const auto version = readVersionOn (id, restart, candidate); version.has_value() && *version != *otherPedalVersion)
                    differing.push_back (candidate);

            if (differing.size() == 1 && openPair (id, restart, differing.front()))
            {
                if (searchLog)
                    searchLog ("search: " + juce::String ((int) candidates.size()) + " pedals answered after the restart: "
                                                                                     "reading back the one whose version is not the other pedal's");
                return opened();
            }
        }

        if (searchLog)
            searchLog ("search: " + juce::String ((int) candidates.size()) + " pedals answered after the restart and nothing the system says "
                                                                             "tells which one was updated: neither is read back");
        return Restart::cannotTell;
    }

    bool Midi::openPair (juce::uint16 id, RestartSearch restart, std::pair<int, int> positions)
    {
        restart.choose = [positions] (const PortSearchReport& report) {
            for (size_t k = 0; k < report.answers.size(); ++k)
                if (report.answers[k].isPedal() && report.answers[k].inputPosition == positions.first
                    && report.answers[k].outputPosition == positions.second)
                    return (int) k;
            return -1;
        };
        return open (id, &restart);
    }

    std::optional<juce::Array<juce::uint8>> Midi::readVersionOn (juce::uint16 id, const RestartSearch& restart, std::pair<int, int> positions)
    {
        std::optional<juce::Array<juce::uint8>> version;
        juce::Array<juce::uint8> reply;
        if (openPair (id, restart, positions)
            && sendAndReceive (protocol::versionRequestData (getMidiIdHigh(), getMidiIdLow(), requestForm), reply, versionReplyTries))
            version = reply;
        closeMidiDevice();
        return version;
    }

    int Midi::chooseRestarted (const PortSearchReport& report, bool& cannotTell, Pairs& candidatePairs, Pairs& otherPairs) const
    {
        std::vector<int> candidates;
        for (size_t k = 0; k < report.answers.size(); ++k)
        {
            const auto& a = report.answers[k];
            if (! a.isPedal())
                continue;

            // The system says which device each port belongs to: only the
            // updated pedal's device is it, whatever the lists' order, and a
            // pedal in another socket or plugged in meanwhile never is.
            if (updatedDevice.isNotEmpty())
            {
                if (a.device == updatedDevice)
                    candidates.push_back ((int) k);
                continue;
            }

            // Nothing tells devices apart: beside another pedal, one whose
            // name is listed no more often than beside the pedal before is
            // that other pedal.
            if (otherPedalListed && countOf (report.inputNames, a.name) <= countOf (inputsBesidePedal, a.name))
            {
                if (a.kind == PortAnswer::Kind::pedal)
                    otherPairs.emplace_back (a.inputPosition, a.outputPosition);
                continue;
            }
            candidates.push_back ((int) k);
            candidatePairs.emplace_back (a.inputPosition, a.outputPosition);
        }

        if (candidates.empty())
            return -1;

        // Two candidates without a device to tell them apart: either may be
        // the other pedal, whose version is not the update's outcome.
        if (updatedDevice.isEmpty() && candidates.size() > 1)
        {
            cannotTell = true;
            return -1;
        }

        // Of the updated device's pairs, one under its running name first;
        // two such pairs on one device are not told apart either.
        std::vector<int> running;
        for (const auto k : candidates)
            if (report.answers[(size_t) k].kind == PortAnswer::Kind::pedal)
                running.push_back (k);
        if (running.size() > 1)
        {
            cannotTell = true;
            return -1;
        }
        return running.empty() ? candidates.front() : running.front();
    }

    bool Midi::metSilentPair()
    {
        return std::any_of (lastSearch.answers.begin(), lastSearch.answers.end(),
                            [] (const PortAnswer& a) { return a.kind == PortAnswer::Kind::nothing; });
    }

    bool Midi::open (juce::uint16 id, const RestartSearch* restart)
    {
        // A pair held from before is let go first: its input must not call
        // back while the MIDI id changes or other ports are asked.
        closeMidiDevice();

        midiId.store (id);
        identityReceived.store (false, std::memory_order_release);

        lastSearch = searchPorts (service, clock, id, requestForm, pair, restart);

        // The listing is written when the lists have changed since the last
        // one: a search the owner asks for on the same ports adds nothing.
        const bool listsChanged = lastSearch.inputNames != loggedInputs || lastSearch.outputNames != loggedOutputs
                                  || lastSearch.noMidiSystem != loggedNoMidiSystem || ! anythingLogged;
        if (searchLog && listsChanged)
        {
            anythingLogged = true;
            loggedInputs = lastSearch.inputNames;
            loggedOutputs = lastSearch.outputNames;
            loggedNoMidiSystem = lastSearch.noMidiSystem;
            for (const auto& answer : lastSearch.answers)
                if (answer.isPedal() || answer.probedOutputName.isNotEmpty())
                    searchLog ("search: " + answer.describe());
            for (const auto& line : lastSearch.describeProblems())
                searchLog ("search: " + line);
            const bool afterRestart = restart != nullptr;
            if (const auto choice = lastSearch.describePedalsFound (afterRestart); choice.isNotEmpty())
                searchLog ("search: " + choice);
        }

        if (lastSearch.found < 0 || ! pair.isOpen())
        {
            closeMidiDevice();
            return false;
        }

        const auto& answer = lastSearch.answers[(size_t) lastSearch.found];
        deviceName = answer.name;
        outputName = answer.probedOutputName.isNotEmpty() ? answer.probedOutputName : answer.name;
        identityReceived.store (true, std::memory_order_release);
        pair.adopt (this);
        return true;
    }

    bool Midi::havePortListsChanged()
    {
        // Read only, nothing opened: what the watch between searches costs.
        const auto reason = service.getUnavailableReason();
        if (reason != lastSearch.noMidiSystem)
            return true;
        if (reason.isNotEmpty())
            return false;
        return service.getInputNames() != lastSearch.inputNames || service.getOutputNames() != lastSearch.outputNames;
    }

    juce::String Midi::describePedalsFound()
    {
        return lastSearch.describePedalsFound();
    }

    void Midi::closeMidiDevice()
    {
        deviceName.clear();
        outputName.clear();

        // Stopped, then released: releasing waits for a callback that is
        // still running, so none outlives the port.
        if (pair.input != nullptr)
            pair.input->stop();

        pair = OpenPortPair();
        identityReceived.store (false, std::memory_order_release);
    }

    juce::String Midi::describeNotFound()
    {
        return lastSearch.describeNotFound();
    }

    bool Midi::metPortInUse()
    {
        return ! lastSearch.portsInUse.isEmpty();
    }

    bool Midi::isDeviceListed()
    {
        return pair.isOpen() && service.areListed (deviceName, outputName);
    }

    void Midi::getDeviceName (juce::String& name)
    {
        name = deviceName;
    }

    bool Midi::sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int tries)
    {
        if (! pair.isOpen())
            return false;

        {
            // Whatever came while nothing was asked is not this request's answer.
            const juce::ScopedLock lock (replyLock);
            replyReceived.store (false, std::memory_order_release);
            replyBuffer.clear();
        }

        // A request the port refused gets no answer: no time is spent on one.
        if (! sendSysEx (request))
            return false;

        for (int pauses = 0; ! replyReceived.load (std::memory_order_acquire) && pauses < tries; ++pauses)
            clock.sleep (replyPauseMs);

        if (! replyReceived.load (std::memory_order_acquire))
            return false;

        const juce::ScopedLock lock (replyLock);
        reply = replyBuffer;
        return true;
    }

    bool Midi::sendSysEx (const juce::Array<juce::uint8>& bytes)
    {
        if (! pair.isOpen())
            return false;

        return pair.output->sendMessageNow (toMessage (bytes));
    }

    bool Midi::isEraseDone()
    {
        return eraseDoneEvent.wait (0);
    }

    bool Midi::waitForPackageAck (int timeoutMilliseconds)
    {
        return clock.wait (packageAckEvent, timeoutMilliseconds);
    }

    juce::uint8 Midi::getMidiIdHigh()
    {
        return (juce::uint8) (midiId.load() >> 8);
    }

    juce::uint8 Midi::getMidiIdLow()
    {
        return (juce::uint8) (midiId.load() & 0xff);
    }

    void Midi::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
    {
        const auto* raw = message.getRawData();
        const int size = message.getRawDataSize();

        switch (protocol::classify (raw, size, midiId.load()))
        {
            case protocol::Incoming::ignored:
                return;

            case protocol::Incoming::identityReply:
                identityReceived.store (true, std::memory_order_release);
                return;

            case protocol::Incoming::eraseDone:
                eraseDoneEvent.signal();
                return;

            case protocol::Incoming::packageAck:
                packageAckEvent.signal();
                return;

            case protocol::Incoming::reply:
            {
                // classify has seen the leading F0; the F7 may be missing.
                const int dataSize = size - 1 - (raw[size - 1] == 0xf7 ? 1 : 0);
                // The flag is set under the lock too, so that sendAndReceive,
                // clearing both under it, never sees a flag without its bytes.
                const juce::ScopedLock lock (replyLock);
                replyBuffer.addArray (raw + 1, dataSize);
                replyReceived.store (true, std::memory_order_release);
                return;
            }
        }
    }
} // namespace midi
