#include "midi/TracingMidiService.h"

#include "midi/Protocol.h"

namespace midi
{
    namespace
    {
        using protocol::commandPosition;
        using protocol::isMakersMessage;
        namespace command = protocol::command;

        // Of the messages from other makers, only the first few are shown, shortened.
        constexpr int othersShown = 10;
        constexpr int otherBytesShown = 32;

        juce::String hex (const juce::uint8* raw, int size)
        {
            return juce::String::toHexString (raw, size).toUpperCase();
        }

        juce::String quoted (const juce::String& name)
        {
            return "'" + name + "'";
        }
    } // namespace

    //==============================================================================
    /** Passes every incoming message on, first noting it in the log (MIDI thread). */
    class TracingMidiService::TracedInput final : public InputPort, private juce::MidiInputCallback
    {
    public:
        TracedInput (TracingMidiService& owner, int position, juce::MidiInputCallback* target)
            : log (owner.log)
            , callback (target)
        {
            // Opened in the body, when all members are initialised, because the service is given
            // this object as its callback and may use it from another thread.
            port = owner.service.openInput (position, this);
        }

        ~TracedInput() override
        {
            // The port goes first: no callback runs into this object afterwards.
            const auto name = port != nullptr ? port->getName() : juce::String();
            // The name had to be read before this, as it comes from the port itself. After a
            // failed opening it is empty, and no "closed" line is written.
            port.reset();
            if (name.isNotEmpty())
                log.add ("closed input " + quoted (name) + (othersSeen > 0 ? " (" + juce::String (othersSeen.load()) + " messages of other makers or not SysEx)" : juce::String()));
        }

        bool openedOk() const { return port != nullptr; }
        // This and the two calls below need an open port; openInput hands out no wrapper whose
        // port failed to open.
        juce::String getName() const override { return port->getName(); }
        void start() override { port->start(); }
        void stop() override { port->stop(); }

    private:
        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            const auto* raw = message.getRawData();
            const int size = message.getRawDataSize();

            if (isMakersMessage (raw, size))
            {
                const auto code = raw[commandPosition];
                const auto* kind = code == command::identityReply  ? "identity reply"
                                   : code == command::versionReply ? "version reply"
                                                                   : "message";
                log.add (juce::String ("received ") + kind + ": " + hex (raw, size));
            }
            else if (++othersSeen <= othersShown)
            {
                log.add ("received from another maker or not SysEx: " + hex (raw, juce::jmin (size, otherBytesShown)) + (size > otherBytesShown ? " ... (" + juce::String (size) + " bytes)" : juce::String()));
            }

            callback->handleIncomingMidiMessage (source, message);
        }

        void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data, int size, double time) override
        {
            // Pieces of unfinished SysEx are passed on without a log line and without being
            // counted.
            callback->handlePartialSysexMessage (source, data, size, time);
        }

        runtime::RunLog& log;
        juce::MidiInputCallback* const callback;
        std::unique_ptr<InputPort> port;
        std::atomic<int> othersSeen { 0 }; // MIDI thread, read after the port is gone
    };

    //==============================================================================
    /** Notes every message in the log, then sends it (the sender's thread). */
    class TracingMidiService::TracedOutput final : public OutputPort
    {
    public:
        TracedOutput (TracingMidiService& tracer, std::unique_ptr<OutputPort> wrapped)
            : owner (tracer)
            , port (std::move (wrapped))
        {
        }

        bool sendMessageNow (const juce::MidiMessage& message) override
        {
            // Noted before it goes, so that the time is the message's own.
            const auto line = owner.describeOutgoing (message);
            // The line is composed once and reused below on failure, because describeOutgoing
            // advances the data message number each time it runs. A message that fails to send
            // therefore keeps its number.
            owner.log.add (line);
            if (port->sendMessageNow (message))
                return true;

            // Cuts the failure's subject out of the line already logged: "sent data message 3 (600
            // bytes)" has no colon and gives "data message 3 (600 bytes)", while "sent identity
            // request: F0 ..." gives "identity request". The port's reason follows.
            owner.log.add ("send failed, " + line.fromFirstOccurrenceOf ("sent ", false, false).upToFirstOccurrenceOf (":", false, false)
                           + ": " + port->describeLastFailure());
            return false;
        }

        juce::String describeLastFailure() const override { return port->describeLastFailure(); }

    private:
        TracingMidiService& owner;
        std::unique_ptr<OutputPort> port;
    };

    //==============================================================================
    TracingMidiService::TracingMidiService (MidiService& wrapped, runtime::RunLog& runLog)
        : ForwardingMidiService (wrapped)
        , log (runLog)
    {
        for (const auto& line : service.describeSystem())
            log.add (line);
    }

    juce::String TracingMidiService::listedInput (int position)
    {
        const std::lock_guard<std::mutex> l (listingLock);
        return inputNames[position];
    }

    juce::String TracingMidiService::listedOutput (int position)
    {
        const std::lock_guard<std::mutex> l (listingLock);
        return outputNames[position];
    }

    namespace
    {
        juce::String inBrackets (const juce::String& details)
        {
            // Without details nothing is added, so the log shows no empty brackets.
            return details.isEmpty() ? juce::String() : " (" + details + ")";
        }
    } // namespace

    juce::StringArray TracingMidiService::getInputNames()
    {
        const auto names = service.getInputNames();
        {
            const std::lock_guard<std::mutex> l (listingLock);
            inputNames = names;
        }

        // The port layer lists the ports each time it looks for the pedal:
        // after the firmware has gone out, that is the wait for its restart.
        const auto what = dataMessagesSent > 0 ? "reconnection attempt " + juce::String (++reconnectionAttempts) + ": MIDI inputs"
                                               : juce::String ("MIDI inputs");
        log.add (what + ": " + (names.isEmpty() ? juce::String ("none") : "'" + names.joinIntoString ("', '") + "'"));
        return names;
    }

    juce::StringArray TracingMidiService::getOutputNames()
    {
        const auto names = service.getOutputNames();
        {
            const std::lock_guard<std::mutex> l (listingLock);
            outputNames = names;
        }
        log.add ("MIDI outputs: " + (names.isEmpty() ? juce::String ("none") : "'" + names.joinIntoString ("', '") + "'"));
        return names;
    }

    bool TracingMidiService::areListed (const juce::String& inputName, const juce::String& outputName)
    {
        // Asked all through the upload: only the moment the ports vanish is noted.
        const bool listed = service.areListed (inputName, outputName);
        if (! listed)
            log.add ("the pedal's ports " + quoted (inputName) + " and " + quoted (outputName) + " are no longer listed");
        return listed;
    }

    std::unique_ptr<InputPort> TracingMidiService::openInput (int position, juce::MidiInputCallback* callback)
    {
        auto input = std::make_unique<TracedInput> (*this, position, callback);
        if (! input->openedOk())
        {
            log.add ("cannot open input " + quoted (listedInput (position)));
            return nullptr;
        }

        log.add ("opened input " + quoted (input->getName()) + inBrackets (service.describeInput (position)));
        return input;
    }

    std::unique_ptr<OutputPort> TracingMidiService::openOutput (int position)
    {
        auto output = service.openOutput (position);
        if (output == nullptr)
        {
            log.add ("cannot open output " + quoted (listedOutput (position)));
            return nullptr;
        }

        log.add ("opened output " + quoted (listedOutput (position)) + inBrackets (service.describeOutput (position)));
        return std::make_unique<TracedOutput> (*this, std::move (output));
    }

    juce::String TracingMidiService::describeOutgoing (const juce::MidiMessage& message)
    {
        const auto* raw = message.getRawData();
        const int size = message.getRawDataSize();

        if (! isMakersMessage (raw, size))
            return "sent: " + hex (raw, size);

        switch (raw[commandPosition])
        {
            case command::identityRequest:
                return "sent identity request: " + hex (raw, size);
            case command::versionRequest:
                return "sent version request: " + hex (raw, size);
            case command::erase:
                dataMessagesSent = 0;
                reconnectionAttempts = 0;
                return "sent erase message: " + hex (raw, size);
            case command::data:
                // Numbered from 1; the bytes are the image's, so only their count is noted.
                return "sent data message " + juce::String (++dataMessagesSent) + " (" + juce::String (size) + " bytes)";
            case command::finishRequest:
                return "sent finish request: " + hex (raw, size);
            default:
                return "sent: " + hex (raw, size);
        }
    }
} // namespace midi
