#include "midi/Midi.h"

#include "midi/Protocol.h"

#include <map>

namespace midi
{
    namespace
    {
        // sendAndReceive looks for a reply after each pause of this length.
        constexpr int replyPauseMs = 10;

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

    Midi::Midi (MidiService& midiService, Clock& pauseClock) : Midi (midiService, pauseClock, Options()) {}

    Midi::Midi (MidiService& midiService, Clock& pauseClock, Options options)
        : longRequestHeader (options.longRequestHeader), service (midiService), clock (pauseClock)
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
        if (! open (id, {}, {}))
            return false;

        // What else is listed beside the pedal, for its restart.
        const auto& answer = lastSearch.answers[(size_t) lastSearch.found];
        otherPedalListed = lastSearch.countPedals() > 1;
        inputsBesidePedal = lastSearch.inputNames;
        outputsBesidePedal = lastSearch.outputNames;
        inputsBesidePedal.remove (answer.inputPosition);
        outputsBesidePedal.remove (answer.outputPosition);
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

    bool Midi::reopenRestartedDevice (juce::uint16 id)
    {
        const auto newInputs = newlyListed (inputsBesidePedal, service.getInputNames());
        const auto newOutputs = newlyListed (outputsBesidePedal, service.getOutputNames());
        if (! open (id, newInputs, newOutputs))
            return false;

        // Beside another pedal of the model, one on the pairs listed before
        // is that other pedal: the updated one has not come back yet.
        const auto& answer = lastSearch.answers[(size_t) lastSearch.found];
        const auto listed = [] (const std::vector<int>& positions, int p) { return std::find (positions.begin(), positions.end(), p) != positions.end(); };
        if (otherPedalListed && ! listed (newInputs, answer.inputPosition) && ! listed (newOutputs, answer.outputPosition))
        {
            closeMidiDevice();
            return false;
        }
        return true;
    }

    bool Midi::open (juce::uint16 id, const std::vector<int>& newInputs, const std::vector<int>& newOutputs)
    {
        // A pair held from before is let go first: its input must not call
        // back while the MIDI id changes or other ports are asked.
        closeMidiDevice();

        midiId.store (id);
        identityReceived.store (false, std::memory_order_release);

        lastSearch = searchPorts (service, clock, id, longRequestHeader, &pair, newInputs, newOutputs);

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
            const bool afterRestart = ! newInputs.empty() || ! newOutputs.empty();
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
