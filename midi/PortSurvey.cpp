#include "midi/PortSurvey.h"

#include "midi/Protocol.h"

#include <mutex>

namespace midi
{
    namespace
    {
        // The port layer's identity window: a pair that answers later is not the pedal's.
        constexpr int identityWindowMs = 300;

        /** Keeps the SysEx messages that arrive on one input (MIDI thread). */
        class Recorder final : public juce::MidiInputCallback
        {
        public:
            void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
            {
                if (! message.isSysEx())
                    return;

                const std::lock_guard<std::mutex> lock (guard);
                messages.emplace_back (message.getRawData(), message.getRawData() + message.getRawDataSize());
            }

            std::vector<std::vector<juce::uint8>> take()
            {
                const std::lock_guard<std::mutex> lock (guard);
                return std::move (messages);
            }

        private:
            std::mutex guard;
            std::vector<std::vector<juce::uint8>> messages; // guarded by guard
        };

        PortAnswer askPair (MidiService& service, Clock& clock, int inputPosition, int outputPosition,
                            const juce::String& name, const juce::Array<juce::uint8>& request, juce::uint16 midiId)
        {
            PortAnswer answer { name, PortAnswer::Kind::nothing, {} };
            Recorder recorder;

            {
                auto input = service.openInput (inputPosition, &recorder);
                auto output = service.openOutput (outputPosition);
                if (input == nullptr || output == nullptr)
                    return answer;

                input->start();
                output->sendMessageNow (juce::MidiMessage (request.begin(), request.size(), 0.0));
                clock.sleep (identityWindowMs);
                input->stop();
            }

            const auto replies = recorder.take();
            for (const auto& reply : replies)
                if (protocol::classify (reply.data(), (int) reply.size(), midiId) == protocol::Incoming::identityReply)
                {
                    answer.kind = protocol::isBootPortName (name) ? PortAnswer::Kind::pedalInBootMode : PortAnswer::Kind::pedal;
                    answer.firstReply = juce::String::toHexString (reply.data(), (int) reply.size()).toUpperCase();
                    return answer;
                }

            if (! replies.empty())
            {
                answer.kind = PortAnswer::Kind::otherDevice;
                answer.firstReply = juce::String::toHexString (replies.front().data(), (int) replies.front().size()).toUpperCase();
            }
            return answer;
        }
    } // namespace

    juce::String PortAnswer::describe() const
    {
        switch (kind)
        {
            case Kind::pedalInBootMode:
                return name + ": the pedal, in boot mode (ready to update)";
            case Kind::pedal:
                return name + ": the pedal, not in boot mode (start it in boot mode to update)";
            case Kind::otherDevice:
                return name + ": another device answered (" + firstReply + ")";
            case Kind::nothing:
                return name + ": no answer";
        }
        return name;
    }

    std::vector<PortAnswer> surveyPorts (MidiService& service, Clock& clock, juce::uint16 midiId, bool longRequestHeader)
    {
        const auto request = protocol::identityRequest (midiId, longRequestHeader);
        const auto inputNames = service.getInputNames();
        const auto outputNames = service.getOutputNames();

        std::vector<PortAnswer> answers;
        for (int i = 0; i < inputNames.size(); ++i)
            for (int o = 0; o < outputNames.size(); ++o)
                if (inputNames[i] == outputNames[o])
                    answers.push_back (askPair (service, clock, i, o, inputNames[i], request, midiId));

        return answers;
    }
} // namespace midi
