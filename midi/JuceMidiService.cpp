#include "midi/JuceMidiService.h"

namespace midi
{
    namespace
    {
        juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
        {
            juce::StringArray names;
            for (const auto& d : devices)
                names.add (d.name);
            return names;
        }

        class JuceInputPort final : public InputPort
        {
        public:
            explicit JuceInputPort (std::unique_ptr<juce::MidiInput> in) : input (std::move (in)) {}
            juce::String getName() const override { return input->getName(); }
            void start() override { input->start(); }
            void stop() override { input->stop(); }

        private:
            std::unique_ptr<juce::MidiInput> input;
        };

        class JuceOutputPort final : public OutputPort
        {
        public:
            explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> out) : output (std::move (out)) {}
            void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

        private:
            std::unique_ptr<juce::MidiOutput> output;
        };
    } // namespace

    juce::StringArray JuceMidiService::getInputNames()
    {
        return namesOf (juce::MidiInput::getAvailableDevices());
    }

    juce::StringArray JuceMidiService::getOutputNames()
    {
        return namesOf (juce::MidiOutput::getAvailableDevices());
    }

    std::unique_ptr<InputPort> JuceMidiService::openInput (int position, juce::MidiInputCallback* callback)
    {
        const auto devices = juce::MidiInput::getAvailableDevices();
        if (! juce::isPositiveAndBelow (position, devices.size()))
            return nullptr;

        if (auto in = juce::MidiInput::openDevice (devices[position].identifier, callback))
            return std::make_unique<JuceInputPort> (std::move (in));
        return nullptr;
    }

    std::unique_ptr<OutputPort> JuceMidiService::openOutput (int position)
    {
        const auto devices = juce::MidiOutput::getAvailableDevices();
        if (! juce::isPositiveAndBelow (position, devices.size()))
            return nullptr;

        if (auto out = juce::MidiOutput::openDevice (devices[position].identifier))
            return std::make_unique<JuceOutputPort> (std::move (out));
        return nullptr;
    }
} // namespace midi
