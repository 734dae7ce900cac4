#pragma once

#include "message/BaseMessage.h"

/** The catalogue of messages. Each class has one type code (its `code`),
    set by its constructor; codes 8, 9 and 18 are not used. Payload fields are
    written only by the constructor.
*/
namespace message
{
    /** Declares a message class without payload. */
#define FW_PLAIN_MESSAGE(ClassName, typeCode)                                                \
    class ClassName final : public BaseMessage                                               \
    {                                                                                        \
    public:                                                                                  \
        static constexpr juce::int32 code = typeCode;                                        \
        ClassName() : BaseMessage (code) {}                                                  \
        bool equals (const BaseMessage& other) const override                                \
        {                                                                                    \
            return other.type == type && dynamic_cast<const ClassName*> (&other) != nullptr; \
        }                                                                                    \
    };

    /** Declares a message class with one payload field. */
#define FW_VALUE_MESSAGE(ClassName, typeCode, ValueType, field)          \
    class ClassName final : public BaseMessage                           \
    {                                                                    \
    public:                                                              \
        static constexpr juce::int32 code = typeCode;                    \
        explicit ClassName (ValueType value) : BaseMessage (code)        \
                                             , field (value) {}          \
        bool equals (const BaseMessage& other) const override            \
        {                                                                \
            auto* o = dynamic_cast<const ClassName*> (&other);           \
            return o != nullptr && o->type == type && o->field == field; \
        }                                                                \
        const ValueType field;                                           \
    };

    /// Panel to Controller: the help button was clicked.
    FW_PLAIN_MESSAGE (HelpRequest, 0)
    /// Model to Controller to MainUI: the help text.
    FW_VALUE_MESSAGE (HelpResponse, 1, juce::String, text)
    /// MainUI (close button) or Controller (end of an automatic run) to Controller.
    FW_PLAIN_MESSAGE (CloseRequest, 2)
    /// Panel to Controller; Controller to Downloader and Model.
    FW_PLAIN_MESSAGE (UpdateRequest, 3)
    /// Controller to Model at start-up.
    FW_PLAIN_MESSAGE (ProductInfoRequest, 4)
    /// Model to Controller to MainUI: the product sentence.
    FW_VALUE_MESSAGE (ProductInfoResponse, 5, juce::String, text)
    /// Controller to MainUI.
    FW_PLAIN_MESSAGE (UpdateButtonEnable, 6)
    /// Controller to MainUI.
    FW_PLAIN_MESSAGE (UpdateButtonDisable, 7)
    /// Controller to MainUI: a status text, possibly empty.
    FW_VALUE_MESSAGE (TextMessage, 10, juce::String, text)
    /// Downloader to Controller to Model.
    FW_PLAIN_MESSAGE (NextPackageRequest, 11)
    /// Downloader worker to Controller to MainUI: fraction of the upload done.
    FW_VALUE_MESSAGE (ProgressUpdate, 13, double, progress)
    /// Controller to itself, then to the Model.
    FW_PLAIN_MESSAGE (MidiIdRequest, 14)
    /// Model to Controller to Downloader: the pedal's MIDI id.
    FW_VALUE_MESSAGE (MidiIdResponse, 15, juce::uint16, midiId)
    /// Controller to Model (start-up) and to Downloader (versions differ).
    FW_PLAIN_MESSAGE (SVNNumberRequest, 17)
    /// Downloader to Controller to MainUI: no pedal, and what the device
    /// line says about it ("Not found" when the text is empty).
    class DeviceNotFound final : public BaseMessage
    {
    public:
        static constexpr juce::int32 code = 19;
        /** waitingForPort: a port could not be opened, and the search goes
            on for a while, as closing the program that holds it is enough. */
        explicit DeviceNotFound (juce::String why = {}, bool waitingForAPort = false)
            : BaseMessage (code)
            , reason (std::move (why))
            , waitingForPort (waitingForAPort)
        {
        }
        bool equals (const BaseMessage& other) const override
        {
            auto* o = dynamic_cast<const DeviceNotFound*> (&other);
            return o != nullptr && o->reason == reason && o->waitingForPort == waitingForPort;
        }
        const juce::String reason;
        const bool waitingForPort;
    };
    /// Downloader to Controller; the Controller's copy goes on to MainUI
    /// with its remark on the device.
    class DeviceFound final : public BaseMessage
    {
    public:
        static constexpr juce::int32 code = 20;
        /** remark: what the status line says of the device, decided by the
            Controller alone ("Device is not in boot mode"); empty for a
            pedal in boot mode, and in the Downloader's report. */
        explicit DeviceFound (juce::String name, juce::String remarkOnDevice = {})
            : BaseMessage (code)
            , deviceName (std::move (name))
            , remark (std::move (remarkOnDevice))
        {
        }
        bool equals (const BaseMessage& other) const override
        {
            auto* o = dynamic_cast<const DeviceFound*> (&other);
            return o != nullptr && o->deviceName == deviceName && o->remark == remark;
        }
        const juce::String deviceName;
        const juce::String remark;
    };
    /// The values an UpdateStatus carries.
    enum UpdateStatusCode : juce::int32
    {
        updateSucceeded = 0,
        updateFailed = 1,
        erasingOldFirmware = 2,
        writingNewFirmware = 3,
        /// The update failed because the pedal's ports vanished during the upload.
        pedalDisconnected = 6,
        /// The update failed because two pedals answered after the restart
        /// and nothing told which one had been updated.
        pedalsNotToldApart = 7
    };
    /// Downloader to Controller (the Controller to itself for success): an UpdateStatusCode.
    FW_VALUE_MESSAGE (UpdateStatus, 21, juce::int32, status)
    /// Downloader worker to the Downloader: re-open the pedal's ports on the message thread.
    FW_VALUE_MESSAGE (OpenMidiDevice, 22, juce::uint16, midiId)
    /// Controller to itself, queued behind a "not found": an automatic run
    /// ends unless a search result queued meanwhile has found the pedal.
    FW_PLAIN_MESSAGE (EndIfStillNoPedal, 23)

#undef FW_PLAIN_MESSAGE
#undef FW_VALUE_MESSAGE

    /** Model (source 3) and Downloader (source 2) to Controller: a firmware version text. */
    class SVNUpdate final : public BaseMessage
    {
    public:
        static constexpr juce::int32 code = 16;
        static constexpr juce::int32 fromPedal = 2;
        static constexpr juce::int32 fromImage = 3;

        SVNUpdate (juce::int32 versionSource, const juce::String& versionText)
            : BaseMessage (code)
            , version (versionText)
            , source (versionSource)
        {
        }

        bool equals (const BaseMessage& other) const override;

        const juce::String version;
        const juce::int32 source;
    };

    /** Model to Controller to Downloader: one package of the image, a complete
        SysEx message; empty once every package has been handed out. */
    class NextPackageResponse final : public BaseMessage
    {
    public:
        static constexpr juce::int32 code = 12;

        NextPackageResponse (juce::int32 packageIndex, juce::int32 packageCount, const juce::Array<juce::uint8>& bytes)
            : BaseMessage (code)
            , index (packageIndex)
            , count (packageCount)
            , data (bytes)
        {
        }

        bool equals (const BaseMessage& other) const override;

        const juce::int32 index;
        const juce::int32 count;
        const juce::Array<juce::uint8> data;
    };
} // namespace message
