#pragma once

#include "message/Listeners.h"
#include "model/Firmware.h"

namespace model
{
    /** Which text of the image the Model reports as its version, for the
        comparison with the pedal's. */
    enum class ImageVersion
    {
        identifier,   // the identifier as decimal text
        versionString // the image's version string
    };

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
        /** firmware is not owned and must outlive the Model. */
        Model (controller::ControllerIF* hub, FirmwareBaseClass* firmware, ImageVersion reportedVersion);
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
        const ImageVersion reportedVersion;

        JUCE_DECLARE_NON_COPYABLE (Model)
    };
} // namespace model
