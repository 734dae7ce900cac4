#pragma once

#include "message/Listeners.h"
#include "model/Firmware.h"

namespace model
{
    /** PLACEHOLDER until the firmware image lands: answers only the MIDI id. */
    class Model final : public ModelInterface
    {
    public:
        Model (controller::ControllerIF* hub, FirmwareBaseClass*, bool) : ModelInterface (hub) {}
        void processMessage (const message::BaseMessage& m) override
        {
            if (m.type == message::MidiIdRequest::code)
                controller->post (new message::MidiIdResponse (0x0039));
        }
        juce::Array<juce::uint8> getNextPackage() override { return {}; }
        juce::String getProductName() override { return {}; }
        juce::String getVersion() override { return {}; }
        juce::String getIdentifierText() override { return {}; }
        juce::String getHelpText() override { return {}; }
        void rewind() override {}
    };
} // namespace model
