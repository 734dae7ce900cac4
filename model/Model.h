#pragma once

#include "message/Listeners.h"
#include "model/Firmware.h"

namespace model
{
    /** Knows the firmware image: cuts it into packages (one complete SysEx
        message each) and hands them out one per NextPackageRequest, and
        answers the questions about the image (product sentence, version,
        MIDI id, help text). Every answer is posted to the Controller.

        Message thread only: processMessage and the operations it calls run
        one at a time there, so the fields need no lock. The packages it posts
        are copies; the image itself is constant.
    */
    class Model final : public ModelInterface
    {
    public:
        /** firmware is not owned and must outlive the Model. identifierAsVersion
            selects the version text reported for the comparison with the
            pedal: the identifier as decimal text, or the version string. */
        Model (controller::ControllerIF* hub, FirmwareBaseClass* firmware, bool identifierAsVersion);
        ~Model() override;

        void processMessage (const message::BaseMessage& message) override;

        juce::Array<juce::uint8> getNextPackage() override;
        juce::String getProductName() override;
        juce::String getVersion() override;
        juce::String getIdentifierText() override;
        juce::String getHelpText() override;
        void rewind() override;

        /** Bytes 4 and 5 of the image, high byte first; 0 where the image is shorter. */
        juce::uint16 midiId() const;

    private:
        /** The image's length, 0 for an image without bytes. */
        juce::uint32 imageSize() const;

        juce::int32 packageIndex = 0;
        juce::int32 packageCount = 0;
        juce::uint32 bytesHandedOut = 0;
        FirmwareBaseClass* const firmware;
        const juce::uint8* cursor = nullptr;
        const bool identifierAsVersion;

        JUCE_DECLARE_NON_COPYABLE (Model)
    };
} // namespace model
