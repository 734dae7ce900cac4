#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Describes a firmware image the updater carries: the bytes (a run of
    complete SysEx messages, ready to send), the product, the version and the
    numeric identifier. Another image is another derived class that sets these
    in its constructor.

    Read only by the Model, on the message thread; the image bytes are
    constant for the life of the process and never freed by the descriptor.
*/
class FirmwareBaseClass
{
public:
    FirmwareBaseClass (const juce::String& product, const juce::String& versionText, int firmwareIdentifier);
    virtual ~FirmwareBaseClass();

    virtual const juce::uint8* getData() const;
    virtual int getSize() const;
    virtual juce::String getProductName() const;
    virtual void setProductName (const juce::String& newName);
    virtual juce::String getVersion() const;
    virtual int getIdentifier() const;
    virtual void setTag (int newTag);
    virtual int getTag() const;

protected:
    /** Not owned: static constant data. */
    const juce::uint8* data = nullptr;
    juce::int32 size = 0;
    juce::String productName;
    juce::String version;
    juce::int32 identifier;
    juce::int32 tag = 0;

    JUCE_DECLARE_NON_COPYABLE (FirmwareBaseClass)
};

namespace model
{
    /** Where the SysEx message that starts at `from` ends: just past its
        next F7, or at `end` in an image that does not end with F7. The one
        place an image is cut into the messages that are sent. */
    const juce::uint8* endOfMessage (const juce::uint8* from, const juce::uint8* end);

    /** The image cut into its messages, in order, as the Model hands them
        out; none for an image without bytes. */
    std::vector<juce::Array<juce::uint8>> messagesOf (const FirmwareBaseClass& image);
} // namespace model

/** The image built into this program (Halden55, 1.0.8). */
class FirmwareClass : public FirmwareBaseClass
{
public:
    FirmwareClass();
};
