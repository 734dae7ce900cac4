#include "model/Model.h"

namespace model
{
    namespace
    {
        /** The update procedure shown in the help window: 23 lines, the first
            and the last empty. */
        const char* const helpText =
            "\n"
            "Firmware Update Procedure.\n"
            "The procedure requires a PC or Mac machine with a standard USB Interface and a 9V/300mA DC power supply.\n"
            "\n"
            "Do following steps before you start the firmware update application on your machine:\n"
            "\n"
            " 1. Unplug all cables from the pedal.\n"
            " 2. Connect the pedal to your machine with the USB cable.\n"
            " 3. Press and hold the footswitch on the pedal.\n"
            " 4. Insert a DC plug with 9V/300mA power supply.\n"
            " 5. Check that the LED is green on the pedal.\n"
            " 6. Release the footswitch.\n"
            "\n"
            "Now your machine should recognize the pedal which is ready to receive a new firmware:\n"
            "\n"
            " 7. Launch the firmware update application (where you are now).\n"
            " 8. If device lists your pedal with: \"boot\" in its name, you are ready to FWupdate. If not, retry the previous steps.\n"
            " 9. Press the update button.\n"
            "10. Wait for the progress bar to reach 100% and for the pedal to automatically startup.\n"
            "\n"
            "Trouble Shooting:\n"
            " - Please quit any MIDI related application on your machine as it might interfere with the fwupdater.\n";
    } // namespace

    Model::Model (controller::ControllerIF* hub, FirmwareBaseClass* firmwareImage, ImageVersion version)
        : ModelInterface (hub)
        , firmware (firmwareImage)
        , cursor (firmwareImage->getData())
        , reportedVersion (version)
    {
        // Counting once here lets every answer carry the total.
        while (! getNextPackage().isEmpty())
            ++packageCount;

        rewind();
    }

    Model::~Model() = default;

    juce::uint32 Model::imageSize() const
    {
        // A descriptor without bytes, or with a negative size, is an empty image.
        if (firmware->getData() == nullptr || firmware->getSize() <= 0)
            return 0;

        return (juce::uint32) firmware->getSize();
    }

    juce::Array<juce::uint8> Model::getNextPackage()
    {
        const auto size = imageSize();

        if (bytesHandedOut >= size)
            return {};

        const auto* const next = endOfMessage (cursor, firmware->getData() + size);

        juce::Array<juce::uint8> package (cursor, (int) (next - cursor));
        bytesHandedOut += (juce::uint32) (next - cursor);
        cursor = next;
        return package;
    }

    juce::String Model::getProductName() { return firmware->getProductName(); }

    juce::String Model::getVersion() { return firmware->getVersion(); }

    juce::String Model::getIdentifierText() { return juce::String::formatted ("%d", firmware->getIdentifier()); }

    juce::String Model::getHelpText() { return helpText; }

    void Model::rewind()
    {
        // packageCount is left as it is, since it belongs to the image and not to one pass through
        // it.
        cursor = firmware->getData();
        packageIndex = 0;
        bytesHandedOut = 0;
    }

    juce::uint16 Model::midiId() const
    {
        if (imageSize() < 6)
            return 0;

        const auto* const image = firmware->getData();
        // For example, 0x01 and 0x02 give 1 * 256 + 2 = 258; the largest result, 65535, still fits
        // the return type.
        return (juce::uint16) (image[4] * 256 + image[5]);
    }

    void Model::processMessage (const message::BaseMessage& m)
    {
        switch (m.type)
        {
            case message::HelpRequest::code:
                controller->post (new message::HelpResponse (getHelpText()));
                break;

            case message::UpdateRequest::code:
                rewind();
                break;

            case message::ProductInfoRequest::code:
                controller->post (new message::ProductInfoResponse ("This software updater will update your " + getProductName()
                                                                    + " firmware to version " + getVersion()));
                break;

            case message::NextPackageRequest::code:
                controller->post (new message::NextPackageResponse (packageIndex, packageCount, getNextPackage()));
                ++packageIndex;
                break;

            case message::MidiIdRequest::code:
                controller->post (new message::MidiIdResponse (midiId()));
                break;

            case message::SVNNumberRequest::code:
                controller->post (new message::SVNUpdate (message::SVNUpdate::fromImage,
                                                          reportedVersion == ImageVersion::identifier ? juce::String() + juce::String (firmware->getIdentifier())
                                                                                                      : getVersion()));
                break;

            default:
                break;
        }
    }
} // namespace model
